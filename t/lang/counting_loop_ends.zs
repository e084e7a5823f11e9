# The ends of a counting loop, `for my $i (LEFT .. RIGHT)`: each case runs
# the loop three times from the same op, so that ends read once before are
# read again with what the first read left in them.  Integers of every kind
# (constants, lexicals, fresh results, with and without a float read
# before), integers beyond the exact floats, the integer limits, floats,
# strings that look like numbers or do not, undef with its warning, ties
# and overloaded objects.
use strict;
use warnings;
use Checks;

{
    package Fixed;
    sub TIESCALAR { my ($class, $v) = @_; return bless \$v, $class }
    sub FETCH { my $self = shift; return $$self }
}

{
    package Three;
    use overload '0+' => sub { 3 }, fallback => 1;
    sub new { return bless {}, shift }
}

package main;

our $tied;
tie $tied, "Fixed", 2;
our $three = Three->new;

# [left, right, the values of one pass or a pattern of the error, warnings in
# all the passes, a pattern of the first]
my @cases = (
    ['0', '3', '0,1,2,3', 0],
    ['0', '$r - 1', '0,1,2,3', 0],
    ['$one', '$r', '1,2,3,4', 0],
    ['$r - 5', '$r - 3', '-1,0,1', 0],
    ['-3', '-1', '-3,-2,-1', 0],
    ['3', '1', '', 0],
    ['$floated', '$r', '3,4', 0],
    ['1', '$floated', '1,2,3', 0],
    ['1', '$floated * 1', '1,2,3', 0],
    ['1.5', '3.7', '1,2,3', 0],
    ['2.0', '$r / 2', '2', 0],
    ['"1"', '"3"', '1,2,3', 0],
    ['"2"', '$r', '2,3,4', 0],
    ['" 2"', '"4"', '2,3,4', 0],
    ['"01"', '"03"', '01,02,03', 0],
    ['"a"', '"e"', 'a,b,c,d,e', 0],
    ['"x"', '"ab"', 'x,y,z,aa,ab', 0],
    ['"a"', '$r', '0,1,2,3,4', 1, qr/^Argument "a" isn't numeric in foreach loop entry at /],
    ['undef', '2', '0,1,2', 3, qr/^Use of uninitialized value in foreach loop entry at /],
    ['1', 'undef', '', 3, qr/^Use of uninitialized value in foreach loop entry at /],
    ['9007199254740991', '9007199254740993', '9007199254740991,9007199254740992,9007199254740993', 0],
    ['-9007199254740993', '-9007199254740991', '-9007199254740993,-9007199254740992,-9007199254740991', 0],
    ['9223372036854775806', '9223372036854775807', '9223372036854775806,9223372036854775807', 0],
    ['9223372036854775807', '9223372036854775807 - 1', '', 0],
    ['-9223372036854775807', '-9223372036854775806', qr/^Range iterator outside integer range at /, 0],
    ['1', '9223372036854775808', qr/^Range iterator outside integer range at /, 0],
    ['1', '18446744073709551615', qr/^Range iterator outside integer range at /, 0],
    ['-9223372036854775807 - 1', '0', qr/^Range iterator outside integer range at /, 0],
    ['1', '1e19', qr/^Range iterator outside integer range at /, 0],
    ['$tied', '$r', '2,3,4', 0],
    ['1', '$three', '1,2,3', 0],
);

for my $case (@cases) {
    my ($left, $right, $want, $warnings, $warning) = @$case;
    my $name = "$left .. $right";
    my $code = eval "sub {
        my \$r = 4;
        my \$one = 1;
        my \$floated = 3;
        my \$float_read = \$floated + 0.5;
        my \@passes;
        for my \$pass (1 .. 3) {
            my \@one;
            no warnings 'void';
            for my \$i ($left .. $right) { push \@one, \$i }
            push \@passes, join ',', \@one;
        }
        return \\\@passes;
    }" or die $@;
    my @warned;
    local $SIG{__WARN__} = sub { push @warned, @_ };
    my $passes = eval { $code->() };
    if (ref $want) {
        like($@, $want, "$name dies");
    } else {
        is(join(";", @{ $passes || [] }), join(";", ($want) x 3), $name);
    }
    is(scalar(@warned), $warnings, "$name: warnings");
    like($warned[0], $warning, "$name: the warning") if $warnings;
}

# The ends keep what they were for everything after the loop.
{
    my ($from, $to) = (1, 5);
    my $steps = 0;
    for my $i ($from .. $to) { $steps++ }
    for my $i ($from .. $to) { $steps++ }
    is("$steps:$from:$to", "10:1:5", "integer ends print as they did");
    is($to . "", "5", "an integer end stays an integer string");
    my $r = 4;
    my @seen;
    for my $k (1 .. 2) { for my $i (0 .. $r - 1) { push @seen, $i } }
    is("@seen", "0 1 2 3 0 1 2 3", "a fresh end each entry");
}

done_testing();
