# @a = sort @a and @a = reverse @a as statements: the optimiser marks the
# sort or reverse to work on the array itself and takes the assignment
# out of the execution chain; the array then holds what the assignment
# would have given it.
use strict;
use warnings;
use B qw(svref_2object);
use Checks;

use constant { SORT_INPLACE => 8, SORT_REVERSE => 4, REVERSE_INPLACE => 8 };

# The names and private flags of the ops a sub runs, in order.
sub chain {
    my @ops;
    for (my $o = svref_2object($_[0])->START; $o && $$o; $o = $o->next) {
        push @ops, [$o->name, $o->private];
    }
    return @ops;
}
sub names { join ' ', map { $_->[0] } chain($_[0]) }
sub flags_of { my ($code, $name) = @_; my ($op) = grep { $_->[0] eq $name } chain($code); $op ? $op->[1] : undef }

our (@a, @b);
my @cases = (
    # code, op, flag wanted, whether the assignment stays
    [sub { @a = sort @a; 1 },                 'sort',    SORT_INPLACE,    0, 'package array sort'],
    [sub { my @l; @l = sort @l; 1 },          'sort',    SORT_INPLACE,    0, 'lexical array sort'],
    [sub { @a = sort { $b <=> $a } @a; 1 },   'sort',    SORT_INPLACE,    0, 'sort with a block'],
    [sub { @a = reverse sort @a; 1 },         'sort',    SORT_REVERSE,    1, 'reverse sort (a sort, not in place)'],
    [sub { @a = reverse @a; 1 },              'reverse', REVERSE_INPLACE, 0, 'package array reverse'],
    [sub { my @l; @l = reverse @l; 1 },       'reverse', REVERSE_INPLACE, 0, 'lexical array reverse'],
    [sub { @a = sort @b; 1 },                 'sort',    0,               1, 'another array'],
    [sub { my @a = sort @a; 1 },              'sort',    0,               1, 'a new lexical'],
    [sub { local @a = sort @a; 1 },           'sort',    0,               1, 'a localised array'],
    [sub { @a = sort @a, 1; 1 },              'sort',    0,               1, 'more than the array'],
    [sub { @a = reverse @a, @b; 1 },          'reverse', 0,               1, 'reverse of more than the array'],
    [sub { my $n = (@a = sort @a); $n },      'sort',    0,               1, 'the assignment has a value'],
    [sub { @a = sort @a },                    'sort',    0,               1, 'the last statement of a sub'],
);
for my $case (@cases) {
    my ($code, $op, $flag, $stays, $name) = @$case;
    my $flags = flags_of($code, $op);
    is($flags & (SORT_INPLACE | SORT_REVERSE), $flag, "$name: flags");
    is(names($code) =~ /\baassign\b/ ? 1 : 0, $stays, "$name: assignment " . ($stays ? 'stays' : 'removed'));
}
is(names(sub { @a = reverse sort @a; 1 }) =~ /\breverse\b/ ? 1 : 0, 0, 'reverse sort: the reverse is gone');

# What the array holds afterwards.
{
    package Tied;
    sub TIEARRAY  { my $c = shift; bless [@_], $c }
    sub FETCH     { $_[0][$_[1]] }
    sub STORE     { $_[0][$_[1]] = $_[2] }
    sub FETCHSIZE { scalar @{$_[0]} }
    sub STORESIZE { $#{$_[0]} = $_[1] - 1 }
    sub CLEAR     { @{$_[0]} = () }
    sub EXTEND    { }
}
sub by_number { $a <=> $b }
@a = (10, 9, 100, 1); @a = sort @a;                      is("@a", '1 10 100 9', 'string sort in place');
@a = (10, 9, 100, 1); @a = sort { $a <=> $b } @a;        is("@a", '1 9 10 100', 'numeric sort in place');
@a = (10, 9, 100, 1); @a = sort by_number @a;            is("@a", '1 9 10 100', 'sort by a named sub in place');
@a = (10, 9, 100, 1); @a = reverse sort { $a <=> $b } @a; is("@a", '100 10 9 1', 'reverse sort in place');
@a = (1 .. 5); @a = reverse @a;                          is("@a", '5 4 3 2 1', 'reverse in place');
@a = (1 .. 4); @a = reverse @a;                          is("@a", '4 3 2 1', 'reverse of an even count');
@a = (); @a = sort @a; @a = reverse @a;                  is(scalar(@a), 0, 'an empty array');
@a = (7); @a = sort @a; @a = reverse @a;                 is("@a", '7', 'one element');
{
    my @l = qw(c a b); my $r = \@l;
    @l = sort @l;
    is("@$r", 'a b c', 'a lexical array sorted in place is the same array');
    @l = reverse @l;
    is("@$r", 'c b a', 'and reversed in place');
}
{
    my @holes; $holes[1] = 'b'; $holes[3] = 'a';
    @holes = reverse @holes;
    is(join(',', map { $_ // 'u' } @holes), 'a,u,b,u', 'reverse of an array with missing elements');
    ok(!exists $holes[1], 'a missing element stays missing');
    @holes = sort grep { defined } @holes;
    is("@holes", 'a b', 'sort of its defined elements');
}
{
    tie my @t, 'Tied', 3, 1, 2;
    @t = sort { $a <=> $b } @t;  is("@t", '1 2 3', 'tied array sorted in place');
    @t = reverse @t;             is("@t", '3 2 1', 'tied array reversed in place');
    is(scalar(@{tied @t}), 3, 'the tied array keeps its count');
}
{
    our @r = (2, 1);
    Internals::SvREADONLY(@r, 1);
    eval { @r = sort @r };
    like($@, qr/^Modification of a read-only value attempted/, 'sort of a read-only array');
    eval { @r = reverse @r };
    like($@, qr/^Modification of a read-only value attempted/, 'reverse of a read-only array');
    is("@r", '2 1', 'the read-only array is unchanged');
    Internals::SvREADONLY(@r, 0);
}
{
    my @s = (3, 1, 2);
    eval { @s = sort { @s = (); $a <=> $b } @s };
    like($@, qr/^Modification of a read-only value attempted/, 'the comparison may not change the array');
}
{
    our @loc = (3, 1, 2);
    sub sort_loc { @loc = sort @loc; 1 }
    { local @loc = (9, 8); sort_loc(); is("@loc", '8 9', 'a localised array sorted in place'); }
    is("@loc", '3 1 2', 'the array before it comes back');
}
done_testing();
