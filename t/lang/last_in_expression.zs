# last, next and redo inside an expression leave it half done: the loop is
# left (or goes on) before the operator around the expression runs, and
# what the expression had stacked so far (the array of a push among it)
# is not a value of the loop.
use strict;
use warnings;
use Checks;

my @x;
for (1 .. 3) { push @x, map { last if $_ > 2; $_ } 1 .. 5 }
is(scalar(@x), 0, 'last out of a map inside push');

@x = ();
for (1 .. 3) { push @x, 7, map { last if $_ > 2; $_ } 1 .. 5 }
is(scalar(@x), 0, 'last out of a map after another push item');

our @g;
for (1 .. 3) { unshift @g, grep { last if $_ > 2; 1 } 1 .. 5 }
is(scalar(@g), 0, 'last out of a grep inside unshift');

@x = ();
my $n = 0;
while (1) { last if ++$n > 3; splice @x, 0, 0, map { last if $_ > 2; $_ } 1 .. 5 }
is(scalar(@x), 0, 'last out of a map inside splice, in a while loop');

my %h;
for (1 .. 2) { %h = (a => 1, map { last if $_ > 1; ($_ => 1) } 1 .. 3) }
is(scalar(keys %h), 0, 'last out of a map inside a hash assignment');

@x = ();
for my $i (1 .. 3) { push @x, map { next if $i == 2; $_ * $i } 1 .. 2 }
is("@x", '1 2 3 6', 'next out of a map inside push');

@x = ();
OUTER: for my $i (1 .. 2) { for (1) { push @x, map { last OUTER if $i == 2; $i } 1 } }
is("@x", '1', 'last to an outer label out of a map inside push');

my @r = do { my @y; for (1 .. 2) { push @y, map { last } 1 } @y };
is(scalar(@r), 0, 'the loop as the value of a do block');

sub loop_value { my @y; for (1 .. 2) { push @y, map { last } 1 } }
my @v = loop_value();
ok(!grep({ ref(\$_) ne 'SCALAR' } @v), 'a loop as the last statement of a sub gives only scalars');
done_testing();
