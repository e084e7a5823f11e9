# The state text: dump, load and continue for every algorithm, the
# tolerance of the loader, and what it refuses.
use strict;
use Checks;
use Digest::SHA ();

sub msg { my ($n, $seed) = @_; join('', map { chr(($_ * 7 + $seed) % 256) } 0 .. $n - 1) }
sub bits { my ($m, $from, $len) = @_; pack("B*", substr(unpack("B*", $m), $from, $len)) }
sub handle_hex { my ($h) = @_; my $obj = bless \$h, "Digest::SHA"; Digest::SHA::Hexdigest($obj) }

my $file = "/tmp/zarn-digest-sha-$$.txt";
sub write_file { my ($text) = @_; open(my $fh, '>', $file) or die "$file: $!"; print $fh $text; close $fh; }
sub read_file { open(my $fh, '<', $file) or die "$file: $!"; local $/; my $text = <$fh>; close $fh; $text }

# Dump in the middle of a message (past the first block, with a partial
# byte pending), load, feed the rest: the digest of the whole message.
my $m = msg(300, 9);
for my $alg (1, 224, 256, 384, 512) {
    for my $cut (0, 1203, 1024, 2399) {
        my $h = Digest::SHA::shaopen($alg);
        Digest::SHA::shawrite(bits($m, 0, $cut), $cut, $h);
        ok(Digest::SHA::shadump($file, $h) == 1, "sha$alg dump after $cut bits");
        my $loaded = Digest::SHA::shaload($file);
        ok(ref($loaded) eq "SHAPtr", "sha$alg load after $cut bits");
        for my $s ($loaded, $h) {
            Digest::SHA::shawrite(bits($m, $cut, 2400 - $cut), 2400 - $cut, $s);
        }
        no strict 'refs';
        my $whole = &{"Digest::SHA::sha${alg}_hex"}($m);
        ok(handle_hex($loaded) eq $whole, "sha$alg loaded after $cut bits continues the message");
        ok(handle_hex($h) eq $whole, "sha$alg dumping after $cut bits leaves the state as it was");
    }
}

# Lines of the form written for a SHA-384 state: 16 digits per H word.
my $wide = Digest::SHA::shaopen(384);
Digest::SHA::shadump($file, $wide);
my @lines = split /\n/, read_file();
ok($lines[1] eq "H:cbbb9d5dc1059ed8:629a292a367cd507:9159015a3070dd17:152fecd8f70e5939:"
   . "67332667ffc00b31:8eb44a8768581511:db0c2e0d64f98fa7:47b5481dbefa4fa4", "SHA-384 H line");
ok($lines[2] eq "block" . (":00" x 128), "SHA-384 block line has 128 groups");

# A SHA-256 state after "hello ", edited in the ways the loader allows.
my $hello = Digest::SHA::shaopen(256);
Digest::SHA::shawrite("hello ", 48, $hello);
Digest::SHA::shadump($file, $hello);
my $text = read_file();
my $world = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";  # "hello world"

sub load_text {
    my ($edited) = @_;
    write_file($edited);
    return Digest::SHA::shaload($file);
}
sub continues {
    my ($s) = @_;
    return 0 unless defined $s;
    Digest::SHA::shawrite("world", 40, $s);
    return handle_hex($s) eq $world;
}

(my $commented = $text) =~ s/\n/\n# a comment\n\n  \t\n/g;
ok(continues(load_text("# header\n$commented")), "comment and blank lines between the lines");
(my $spaced = $text) =~ s/:/ /g;
ok(continues(load_text($spaced)), "spaces in place of colons");
(my $mixed = $text) =~ s/^alg:256/  alg: :256 extra/;
ok(continues(load_text($mixed)), "leading separators, runs of separators and extra tokens");
(my $unended = $text) =~ s/\n\z//;
ok(continues(load_text($unended)), "a last line without a newline");

my @refused = (
    ["a comment after leading spaces", sub { $_[0] =~ s/\n/\n  # not a comment\n/ }],
    ["a wrong tag", sub { $_[0] =~ s/^blockcnt/blockcount/m }],
    ["a tag in another case", sub { $_[0] =~ s/^alg/ALG/ }],
    ["an unknown algorithm", sub { $_[0] =~ s/^alg:256/alg:257/ }],
    ["a block count of 512", sub { $_[0] =~ s/^blockcnt:48/blockcnt:512/m }],
    ["a missing line", sub { $_[0] =~ s/^lenll:.*\n//m }],
    ["an empty file", sub { $_[0] = "" }],
);
for my $r (@refused) {
    my ($name, $edit) = @$r;
    my $copy = $text;
    $edit->($copy);
    ok(!defined load_text($copy), "refused: $name");
}

my $big = Digest::SHA::shaopen(512);
Digest::SHA::shadump($file, $big);
my $ok_text = read_file();
(my $over = $ok_text) =~ s/^blockcnt:0/blockcnt:1024/m;
ok(!defined load_text($over), "refused: a block count of 1024 for SHA-512");
(my $under = $ok_text) =~ s/^blockcnt:0/blockcnt:1023/m;
my $taken = load_text($under);
ok(defined $taken, "a block count of 1023 for SHA-512 is taken");
Digest::SHA::shaclose($taken) if defined $taken;

unlink $file;
ok(!defined Digest::SHA::shaload($file), "a missing file loads as undef");
ok(Digest::SHA::shadump("/nonexistent-dir/state.txt", $big) == 0, "an unwritable file dumps as 0");
# The raw states are the caller's to close (an object's DESTROY does it).
Digest::SHA::shaclose($_) for $big, $wide, $hello;

done_testing();
