# A code block reached through many nested pattern calls ((??{...}) of
# distinct patterns) runs a match of the outermost pattern.  Each pattern
# of the chain, the outermost included, must get its match fields back:
# the block after the calls reads the outer match's own $1.
use strict;
use warnings;
use Checks;

our (@chain, $nested, @seen, $depth);

sub outer_match {
    my $subject = shift;
    return $subject =~ /(\w)(??{ $chain[1] })(?{ push @seen, $1 })/ ? $1 : "none";
}

for $depth (10, 63, 64, 65, 100, 300) {
    ($nested, @seen) = (0);
    $chain[$depth] = qr/b(?{ outer_match("yz" . "b" x ($depth + 5)) unless $nested++ })/;
    for my $i (reverse 1 .. $depth - 1) {
        $chain[$i] = eval "qr/b(?#$i)(??{ \$chain[$i + 1] })/" or die $@;
    }
    my $result = outer_match("a" . "b" x ($depth + 5));
    is("$result @seen", "a z a", "$depth nested calls: the inner match, then the outer one");
}

# A code block whose match runs the block again, without end: a clear
# error, not a crash.
{
    no warnings 'recursion';
    sub again { "a" =~ /a(?{ again() })/ }
    ok(!eval { again(); 1 }, 'endless recursion through a code block dies');
    like($@, qr/^Recursion too deep: out of C stack/, 'with the message of too deep a recursion');
}

done_testing();
