# \U and \L do not nest: a \L met inside \U (or \U inside \L) closes the
# open one before it opens, even when nothing stood between the two; a
# group closed by \E before it holds anything is empty too.
use strict;
use warnings;
use Checks;

my $x = 'AbC';
$_ = 'zz';    # an empty group is empty, not $_
my @cases = (
    ["\U\LAbC",      'abc',     '\U\L at the start'],
    ["\L\UaBc",      'ABC',     '\L\U at the start'],
    ["x\U\LaB",      'xab',     '\U\L after text'],
    ["\U\L$x",       'abc',     '\U\L before a variable'],
    ["\L\U$x\E!",    'ABC!',    '\L\U before a variable, then \E'],
    ["\Uab\Lcd",     'ABcd',    '\U text \L'],
    ["\Lab\Ucd\Eef", 'abCDef',  '\L text \U text \E'],
    ["a\U\L\U\Lb",   'ab',      'four in a row'],
    ["\U\Q\LA.b",    'a.b',     '\L closes \Q and \U'],
    ["\Q\LA.b",      'a\\.b',   '\L inside \Q stays inside'],
    ["\U\E\LAb",     'ab',      '\U\E is dropped'],
    ["\L\U\E\Eb",     'b',       'a group closed by \E while empty'],
    ["\u\L\EaBc",     'ABc',     'an empty group inside \u'],
    ["$x\u\L\E\E\L", 'AbC',     'empty groups at the end'],
);
for my $case (@cases) {
    my ($got, $want, $name) = @$case;
    is($got, $want, $name);
}
my $re = qr/\U\La.B/;
ok('xa-bx' =~ $re, 'a pattern with \U\L');
is(eval q{"\U\LAbC"}, 'abc', 'compiled from a string');
done_testing();
