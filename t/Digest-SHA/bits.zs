# Bit-granular input: messages written in pieces of any bit length digest
# like the whole message, trailing bits beyond a count never count, and the
# bit length is part of the padding.
use strict;
use Checks;
use Digest::SHA ();

sub msg { my ($n, $seed) = @_; join('', map { chr(($_ * 7 + $seed) % 256) } 0 .. $n - 1) }

# len bits of m starting at bit from, packed from the most significant bit.
sub bits { my ($m, $from, $len) = @_; pack("B*", substr(unpack("B*", $m), $from, $len)) }

# The hex digest of a handle, through an object wrapped around it.
sub handle_hex { my ($h) = @_; my $obj = bless \$h, "Digest::SHA"; Digest::SHA::Hexdigest($obj) }

# Writes the first total bits of m to a new state in pieces ending at the
# given bit positions; returns the hex digest.
sub pieces_hex {
    my ($alg, $m, $total, @ends) = @_;
    my $h = Digest::SHA::shaopen($alg);
    my $pos = 0;
    for my $end (@ends, $total) {
        Digest::SHA::shawrite(bits($m, $pos, $end - $pos), $end - $pos, $h);
        $pos = $end;
    }
    return handle_hex($h);
}

my @algs = (1, 224, 256, 384, 512);
my $m = msg(1200, 5);
my @splits = (
    [1, 8, 112],                 # 1 bit, then 7 bits, then 13 bytes
    [3],                         # the rest, over 4096 bits, realigned in chunks
    [5, 447, 448, 511, 512, 513],
    [895, 896, 1023, 1024, 1025, 9000],
    [8, 16, 17, 4113, 4114],
);
for my $alg (@algs) {
    no strict 'refs';
    my $whole = &{"Digest::SHA::sha${alg}_hex"}($m);
    for my $s (@splits) {
        ok(pieces_hex($alg, $m, 9600, @$s) eq $whole, "sha$alg, pieces ending at @$s");
    }
}

# Messages that end inside a byte, around the padding boundaries: one write
# against bit-by-bit and mixed pieces.
for my $alg (@algs) {
    for my $total (1, 3, 447, 448, 449, 511, 512, 895, 896, 1023, 1025) {
        my $once = pieces_hex($alg, $m, $total);
        my @mixed = grep { $_ < $total } (1, 7, 100, 446, 894);
        ok($once eq pieces_hex($alg, $m, $total, @mixed), "sha$alg, $total bits in pieces");
        ok($once eq pieces_hex($alg, $m, $total, 1 .. $total - 1), "sha$alg, $total bits one at a time")
            if $total <= 512;
    }
}

# Bits past the count are ignored, whatever they hold.
for my $alg (@algs) {
    my $h1 = Digest::SHA::shaopen($alg);
    my $h2 = Digest::SHA::shaopen($alg);
    Digest::SHA::shawrite("\x12\x34\x5f", 20, $h1);
    Digest::SHA::shawrite("\x12\x34\x50", 20, $h2);
    ok(handle_hex($h1) eq handle_hex($h2), "sha$alg ignores bits beyond the count");
}

my $short = Digest::SHA::shaopen(256);
Digest::SHA::shawrite("\x60", 3, $short);
ok(handle_hex($short) ne Digest::SHA::sha256_hex("\x60"), "3 bits 011 differ from the byte 0x60");

my ($ones, $high) = (Digest::SHA::shaopen(1), Digest::SHA::shaopen(1));
ok(Digest::SHA::shawrite("\xff", 3, $ones) == 3, "shawrite returns the bit count");
Digest::SHA::shawrite("\xe0", 3, $high);
ok(handle_hex($ones) eq handle_hex($high), "0xFF with 3 bits adds three 1 bits");

my $none = Digest::SHA::shaopen(384);
ok(Digest::SHA::shawrite("abc", 0, $none) == 0, "a bit count of 0 returns 0");
ok(handle_hex($none) eq Digest::SHA::sha384_hex(""), "a bit count of 0 changes nothing");

# A count past the string's bits is cut to them: nothing beyond it is read.
my $long = Digest::SHA::shaopen(512);
ok(Digest::SHA::shawrite("ab", 100, $long) == 16, "a count past the string writes only its bits");
ok(handle_hex($long) eq Digest::SHA::sha512_hex("ab"), "and digests just the string");

done_testing();
