# Every line of the Unicode 5.2.0 NormalizationTest.txt, for NFC, NFD, NFKC
# and NFKD, and every code point that its part 1 does not list (those are
# unchanged by all four forms).  The quick checks must agree with the
# results.  Skips itself when the data file is not at hand: the folder is
# $ZARN_UCD_DIR, else the shared data folder beside the checkout.
use strict;
use Checks;
use Unicode::Normalize qw(NFC NFD NFKC NFKD checkNFC checkNFD checkNFKC checkNFKD);

my $dir = $ENV{ZARN_UCD_DIR} || '../../../shared/data/ucd-5.2.0';
my $file = "$dir/NormalizationTest.txt";
open my $fh, '<', $file or do { print "1..0 # skip no $file\n"; exit 0 };

sub hex_of { join ' ', map { sprintf '%04X', ord } split //, $_[0] }

my %fault = map { $_ => [] } qw(NFC NFD NFKC NFKD check);
sub fault { my ($form, $text) = @_; push @{$fault{$form}}, $text }
sub same {
    my ($form, $line, $got, $want, $col) = @_;
    fault($form, "line $line: $form(c$col) = [" . hex_of($got) . "], want [" . hex_of($want) . "]")
        unless $got eq $want;
}

my (%listed, $part, $lines);
while (my $row = <$fh>) {
    next if $row =~ /^#/;
    if ($row =~ /^\@Part(\d)/) { $part = $1; next }
    my @c = map { join '', map { chr hex } split ' ' } (split /;/, $row)[0 .. 4];
    next unless @c == 5;
    ++$lines;
    $listed{ord $c[0]} = 1 if $part == 1;
    my $at = $.;
    for my $i (0 .. 4) {
        my $col = $i + 1;
        same('NFC', $at, NFC($c[$i]), $i < 3 ? $c[1] : $c[3], $col);
        same('NFD', $at, NFD($c[$i]), $i < 3 ? $c[2] : $c[4], $col);
        same('NFKC', $at, NFKC($c[$i]), $c[3], $col);
        same('NFKD', $at, NFKD($c[$i]), $c[4], $col);
        # A "yes" of a quick check promises the text is already in the form.
        fault('check', "line $at: checkNFC(c$col) yes but not NFC")
            if checkNFC($c[$i]) && NFC($c[$i]) ne $c[$i];
        fault('check', "line $at: checkNFKC(c$col) yes but not NFKC")
            if checkNFKC($c[$i]) && NFKC($c[$i]) ne $c[$i];
        fault('check', "line $at: checkNFD(c$col) wrong")
            if !checkNFD($c[$i]) != (NFD($c[$i]) ne $c[$i]);
        fault('check', "line $at: checkNFKD(c$col) wrong")
            if !checkNFKD($c[$i]) != (NFKD($c[$i]) ne $c[$i]);
    }
    fault('check', "line $at: checkNFC(c2) is no") if defined checkNFC($c[1]) && !checkNFC($c[1]);
    fault('check', "line $at: checkNFKC(c4) is no") if defined checkNFKC($c[3]) && !checkNFKC($c[3]);
}
close $fh;
ok($lines > 17000, "read $lines test lines");

my $unlisted = 0;
for my $cp (0 .. 0x10FFFF) {
    next if $listed{$cp};
    ++$unlisted;
    my $x = chr $cp;
    for my $form (['NFC', \&NFC], ['NFD', \&NFD], ['NFKC', \&NFKC], ['NFKD', \&NFKD]) {
        my $got = $form->[1]->($x);
        fault($form->[0], sprintf "unlisted U+%04X: got [%s]", $cp, hex_of($got)) if $got ne $x;
    }
}
ok($unlisted > 1_000_000, "$unlisted unlisted code points");

for my $form (qw(NFC NFD NFKC NFKD check)) {
    my @f = @{$fault{$form}};
    ok(!@f, "$form on every line and unlisted code point") or print map { "# $_\n" } grep { defined } @f[0 .. 9];
}
done_testing();
