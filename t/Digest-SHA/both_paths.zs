# SHA-224 and SHA-256 through both compression paths: the processor's SHA
# instructions where it has them, and the portable code that
# ZARN_SHA_PORTABLE selects.  Long messages (many whole blocks, written at
# once and in pieces) against python3's hashlib; the other SHA tests are run
# again with the portable code.
use strict;
use Checks;
use Digest::SHA ();

my $million_a = 'a' x 1_000_000;
my $long = join('', map { chr(($_ * 7) % 256) } 0 .. 100_002);
my @cases = (
    # algorithm, message, pieces, hex digest from hashlib
    [256, $million_a, [1_000_000], "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"],
    [224, $million_a, [1_000_000], "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"],
    [256, $long, [1, 64 * 37 + 4, 100_003 - 64 * 37 - 5], "77bf38ff81973e2bcd8fd562f4b24cfa19c509a923dff52ea49f6522f344540d"],
);

for my $portable ('', 1) {
    local $ENV{ZARN_SHA_PORTABLE} = $portable;
    my $path = $portable ? "portable" : "default";
    for my $c (@cases) {
        my ($alg, $m, $pieces, $hex) = @$c;
        # A child process picks the path when the engine first runs.
        my $script = 'use Digest::SHA; my $s = Digest::SHA->new(' . $alg . '); binmode STDIN; local $/; my $m = <STDIN>; my $at = 0;'
            . ' for my $n (' . join(',', @$pieces) . ') { $s->add(substr($m, $at, $n)); $at += $n } print $s->hexdigest';
        my $file = "/tmp/both_paths_$$.in";
        open my $fh, '>:raw', $file or die "$file: $!";
        print $fh $m;
        close $fh;
        my $got = `$^X -e '$script' < $file`;
        unlink $file;
        ok($got eq $hex, "sha$alg, " . length($m) . " bytes in " . @$pieces . " pieces, $path");
    }
}

# The block-level vectors and the bit-granular and HMAC tests once more on
# the portable code.
local $ENV{ZARN_SHA_PORTABLE} = 1;
# They find Checks where this script did.
my ($lib) = $INC{'Checks.zm'} =~ m{^(.*)/};
for my $test ('vectors.zs', 'bits.zs', 'hmac.zs', 'object.zs') {
    my $out = `$^X '-I$lib' $test`;
    ok($? == 0 && $out =~ /^ok / && $out !~ /^not ok/m, "$test on the portable code");
}
done_testing();
