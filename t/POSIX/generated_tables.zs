# The constant tables: the generator the build runs on each module's
# constants.txt writes each kind of row and refuses a name listed twice or an
# unknown kind.
use strict;
use warnings;
use Checks;

sub slurp { my ($path) = @_; open my $f, '<', $path or return undef; local $/; my $text = <$f>; close $f; $text }

my $generator = '../../tools/gen_proxy_constants.py';
my $tmp = "/tmp/posix-generated-$$";
mkdir $tmp or die "$tmp: $!";

open my $in, '>', "$tmp/kinds.txt" or die;
print $in "# one of each\nPLAIN\nWITH_FALLBACK (-1)\n\@nv\nRATIO\n\@uv\nMASK\n\@pv\nPATH\n\@yes\nFEATURE\n\@missing\nNEVER\n";
close $in;
system('python3', $generator, "$tmp/kinds.txt", "$tmp/kinds.inc");
my $out = slurp("$tmp/kinds.inc") // '';
my @expect = (
    [qr/constexpr XsIvConstant IV_ROWS\[\] = \{\n#ifdef PLAIN\n    \{"PLAIN", 5, static_cast<IV>\(PLAIN\)\},\n#endif\n/, 'an integer row under #ifdef'],
    [qr/#else\n    \{"WITH_FALLBACK", 13, static_cast<IV>\(\(-1\)\)\},\n#endif/, 'a fallback value'],
    [qr/XsNvConstant NV_ROWS\[\] = \{\n#ifdef RATIO\n    \{"RATIO", 5, static_cast<NV>\(RATIO\)\}/, 'a number row'],
    [qr/XsUvConstant UV_ROWS\[\] = \{\n#ifdef MASK\n    \{"MASK", 4, static_cast<UV>\(MASK\)\}/, 'an unsigned row'],
    [qr/XsPvConstant PV_ROWS\[\] = \{\n#ifdef PATH\n    \{"PATH", 4, PATH\}/, 'a string row'],
    [qr/XsYesConstant YES_ROWS\[\] = \{\n#ifdef FEATURE\n    \{"FEATURE", 7\},/, 'a true-valued row'],
    [qr/MISSING_ROWS\[\] = \{\n#ifndef PLAIN\n    \{"PLAIN", 5\},\n#endif\n#ifndef RATIO\n/, 'names without a fallback may be missing'],
    [qr/\n    \{"NEVER", 5\},\n/, 'a name that is always missing'],
);
for my $row (@expect) {
    my ($pattern, $what) = @$row;
    ok(scalar($out =~ $pattern), $what) or print "# output:\n$out";
}
ok($out !~ /WITH_FALLBACK", 13\},/, 'a name with a fallback is never missing');

for my $bad (["A\nB\nA\n", 'listed twice'], ["\@float\nA\n", 'unknown kind']) {
    my ($text, $what) = @$bad;
    open my $f, '>', "$tmp/bad.txt" or die;
    print $f $text;
    close $f;
    my $message = `python3 $generator $tmp/bad.txt $tmp/bad.inc 2>&1`;
    ok($? != 0 && scalar($message =~ /\Q$what\E/), "the generator refuses a name $what") or print "# $message";
}

system('rm', '-rf', $tmp);
done_testing();
