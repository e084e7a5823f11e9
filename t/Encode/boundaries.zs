# The UTF-8, UTF-16 and UTF-32 codecs at the edges of what they accept: the
# last code point of each UTF-8 length and of the planes, the first and last
# of each surrogate half, overlong forms at every length, and the first
# value past U+10FFFF.  Expected values: python3's codecs, run by the test
# (utf-8 for the strict codec, utf-8 with 'surrogatepass' for the lax one,
# utf-16-be/-le and utf-32-be/-le).  Where these codecs depart from
# python's by their own rules a row says so and gives the rule's answer:
#   strict UTF-8 refuses U+FFFF;
#   lax UTF-8 reads lead bytes up to 0xFD, so values above U+10FFFF too;
#   UTF-16 and UTF-32 refuse a character whose low 16 bits are FFFE or FFFF;
#   UTF-32 takes units above U+10FFFF as they are.
# Each row is decoded with FB_CROAK (an error croaks) and with check 0 (an
# error leaves U+FFFD in the text).
use strict;
use Checks;
use Encode qw(encode decode);

sub cps_of { join ' ', map { sprintf '%X', ord } split //, $_[0] }

my $error = 'error';
# [encoding, bytes in hex, the rule's answer where it is not python3's]
my @rows = (
    # UTF-8: the last code point of each length, and the first of the next.
    ['UTF-8', '7f'], ['UTF-8', 'c280'], ['UTF-8', 'dfbf'], ['UTF-8', 'e0a080'],
    ['UTF-8', 'efbfbf', $error],            # U+FFFF
    ['utf8',  'efbfbf'],
    ['UTF-8', 'efbfbd'], ['UTF-8', 'f0908080'], ['UTF-8', 'f48fbfbf'],  # U+FFFD, U+10000, U+10FFFF
    ['utf8',  'f48fbfbf'],
    ['UTF-8', 'f4908080'],                  # 0x110000
    ['utf8',  'f4908080', '110000'],
    ['utf8',  'f7bfbfbf', '1FFFFF'],
    # The surrogate halves and their neighbours.
    ['UTF-8', 'ed9fbf'], ['UTF-8', 'eda080'], ['UTF-8', 'edafbf'], ['UTF-8', 'edb080'],
    ['UTF-8', 'edbfbf'], ['UTF-8', 'ee8080'],
    ['utf8',  'eda080'], ['utf8', 'edafbf'], ['utf8', 'edb080'], ['utf8', 'edbfbf'],
    # Overlong forms at each length, in both modes.
    (map { (['UTF-8', $_], ['utf8', $_]) }
        'c080', 'c1bf', 'e08080', 'e09fbf', 'f0808080', 'f08fbfbf', 'f880808080', 'fc8080808080'),
    # Lead bytes that begin nothing, a cut sequence, a stray continuation.
    ['UTF-8', 'f5808080'], ['UTF-8', 'ff'], ['UTF-8', 'e0a0'], ['UTF-8', 'bf'],

    # UTF-16: the pairs at the corners of the surrogate halves.
    ['UTF-16BE', 'd800dc00'], ['UTF-16BE', 'd800dfff'], ['UTF-16BE', 'dbffdc00'],
    ['UTF-16BE', 'dbffdffd'],
    ['UTF-16BE', 'dbffdfff', $error],       # U+10FFFF: low 16 bits FFFF
    ['UTF-16LE', '00d800dc'], ['UTF-16LE', '00d8ffdf'], ['UTF-16LE', 'ffdb00dc'],
    ['UTF-16BE', 'd7ff'], ['UTF-16BE', 'e000'], ['UTF-16BE', 'fffd'],
    ['UTF-16BE', 'ffff', $error],           # U+FFFF
    # Lone and misplaced halves.
    ['UTF-16BE', 'dc00'], ['UTF-16BE', 'dfff'], ['UTF-16BE', 'dbff0041'], ['UTF-16BE', 'd800d800'],
    ['UTF-16BE', 'dfffd800'],

    # UTF-32: the last code points and the first past them.
    ['UTF-32BE', '0000ffff', $error],       # U+FFFF
    ['UTF-32BE', '00010000'], ['UTF-32BE', '0010fffd'],
    ['UTF-32BE', '0010ffff', $error],       # U+10FFFF: low 16 bits FFFF
    ['UTF-32BE', '00110000', '110000'],
    ['UTF-32LE', 'fdff1000'],
    ['UTF-32LE', 'ffff1000', $error],
    ['UTF-32LE', '00001100', '110000'],
    ['UTF-32BE', '0000d7ff'], ['UTF-32BE', '0000d800'], ['UTF-32BE', '0000dbff'],
    ['UTF-32BE', '0000dc00'], ['UTF-32BE', '0000dfff'], ['UTF-32BE', '0000e000'],
);

# python3 prints one line per row: the code points in hex, or "error".
my $program = <<'PY';
import sys
codecs = {'UTF-8': ('utf-8', 'strict'), 'utf8': ('utf-8', 'surrogatepass'),
          'UTF-16BE': ('utf-16-be', 'strict'), 'UTF-16LE': ('utf-16-le', 'strict'),
          'UTF-32BE': ('utf-32-be', 'strict'), 'UTF-32LE': ('utf-32-le', 'strict')}
for name, hexbytes in zip(sys.argv[1::2], sys.argv[2::2]):
    codec, errors = codecs[name]
    try:
        print(' '.join('%X' % ord(c) for c in bytes.fromhex(hexbytes).decode(codec, errors)))
    except UnicodeDecodeError:
        print('error')
PY
open my $py, '-|', 'python3', '-c', $program, map { @$_[0, 1] } @rows or die "python3: $!";
my @python = <$py>;
close $py or die "python3 failed: $?";
chomp @python;
ok(@python == @rows, 'python3 answered for every row') or exit 1;

for my $i (0 .. $#rows) {
    my ($name, $hex, $rule) = @{ $rows[$i] };
    my $want = defined $rule ? $rule : $python[$i];
    my $bytes = pack 'H*', $hex;
    my ($src, $again) = ($bytes, $bytes);
    my $text = eval { decode($name, $src, Encode::FB_CROAK) };
    my $got = defined $text ? cps_of($text) : $error;
    my $lenient = cps_of(decode($name, $again));
    my $lenient_ok = $want eq $error ? $lenient =~ /\bFFFD\b/ : $lenient eq $want;
    my $what = "decode $name $hex: " . ($want eq $error ? 'refused' : "[$want]")
        . (defined $rule ? ' (python3: ' . ($python[$i] eq $error ? 'refused' : "[$python[$i]]") . ')' : '');
    ok($got eq $want && $lenient_ok, $what)
        or print "# FB_CROAK gives ", defined $text ? "[$got]" : "the error $@", "# check 0 gives [$lenient]\n";
}

# Encoding the last code points of the planes, against python3's bytes.
my @encode = (
    ['UTF-8', 'utf-8'], ['UTF-16BE', 'utf-16-be'], ['UTF-16LE', 'utf-16-le'], ['UTF-32BE', 'utf-32-be'],
);
my @cps = (0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0x10000, 0x10FFFD, 0x10FFFF);
my $enc_program = <<'PY';
import sys
cps = [int(c, 16) for c in sys.argv[2:]]
for codec in sys.argv[1].split(','):
    print(' '.join(chr(c).encode(codec).hex() for c in cps))
PY
open $py, '-|', 'python3', '-c', $enc_program, join(',', map { $_->[1] } @encode), map { sprintf '%X', $_ } @cps
    or die "python3: $!";
my @bytes = <$py>;
close $py or die "python3 failed: $?";
chomp @bytes;
for my $e (0 .. $#encode) {
    my @want = split ' ', $bytes[$e];
    my @got = map { unpack 'H*', encode($encode[$e][0], chr $_, Encode::FB_CROAK) } @cps;
    ok("@got" eq "@want", "encode $encode[$e][0] U+7F to U+10FFFF") or print "# got  @got\n# want @want\n";
}
done_testing();
