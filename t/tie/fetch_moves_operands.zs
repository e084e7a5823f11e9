# index, rindex and four-argument substr whose operands are tied or
# overloaded: reading one operand runs code that rewrites the text of
# another (or of the same variable), and each operator still works on the
# text every operand had when it was read.
use strict;
use warnings;
use Checks;

{
    package Tied;
    sub TIESCALAR { bless [$_[1], $_[2]] }
    sub FETCH { my $s = shift; $s->[1]->() if $s->[1]; $s->[0] }
    sub STORE { $_[0][0] = $_[1] }
}
{ package Str; use overload '""' => sub { $_[0][1]->(); $_[0][0] }, fallback => 1; sub new { bless [$_[1], $_[2]] } }

# The same tied variable as text and needle: each read fetches anew.
for my $unit ("\x{263a}bc", 'abc') {
    tie my $t, 'Tied', $unit x 100;
    is(index($t, $t), 0, 'a tied string found in itself');
    is(index($t, $t, 5), -1, 'not found after its start');
    is(rindex($t, $t), 0, 'rindex of a tied string in itself');
    my $r = substr($t, 1, 2, $t);
    is($r, substr($unit x 100, 1, 2), 'four-argument substr of a tied string with itself: result');
    is(length $t, 598, 'and two characters replaced by all 300');
}

# A needle whose read rewrites the text being searched: the search sees
# the rewritten text, which is longer than the buffer read before.
my $text = 'e' x 10;
tie my $grow, 'Tied', 'x', sub { $text = ('a' x 300) . 'x' };
is(index($text, $grow), 300, 'the needle read the text grew');
$text = 'e' x 10;
my $object = Str->new('x', sub { $text = ('b' x 500) . "x\x{263a}" });
is(index($text, $object), 500, 'an overloaded needle grew the text');
$text = 'e' x 10;
is(rindex($text, $object), 500, 'rindex after the same growth');

# A position whose read rewrites the replacement: the replacement is the
# text it had when it was read, before the position.
my $repl = 'new';
tie my $at, 'Tied', 1, sub { $repl = 'z' x 400 };
my $target = 'abcdef';
substr($target, $at, 2, $repl);
is($target, 'anewdef', 'the replacement as read, not as rewritten afterwards');

done_testing();
