# `$r->[CONST]` through a lexical reference: present, missing and negative
# elements, elements passed to a sub (aliases, created on assignment), tied
# and overloaded arrays, the error for what is not an array reference, and
# an undef variable made one.
use strict;
use warnings;
use Checks;
print "1..12\n";

my $r = [10, undef, "s"];
ok($r->[0] == 10 && !defined $r->[1] && $r->[2] eq "s", "present elements");
ok(!defined $r->[7] && @$r == 3, "a missing element reads undef and creates nothing");
ok($r->[-1] eq "s" && !defined $r->[-9], "negative subscripts");
ok(defined $r->[0] && !defined $r->[1], "defined");

# Elements as sub arguments are aliases; a missing one is created only
# when the sub assigns to it.
sub set_first { $_[0] = "set" }
sub look { return defined $_[0] ? 1 : 0 }
set_first($r->[0]);
ok($r->[0] eq "set", "an element argument is an alias");
ok(look($r->[5]) == 0 && @$r == 3, "a missing element passed, not created");
set_first($r->[4]);
ok(@$r == 5 && $r->[4] eq "set", "a missing element created by assignment");

# A tied array is read through FETCH.
{
    package Squares;
    sub TIEARRAY { bless [], $_[0] }
    sub FETCH { $_[1] * $_[1] }
    sub FETCHSIZE { 10 }
}
tie my @sq, 'Squares';
my $sqr = \@sq;
ok($sqr->[3] == 9, "tied array");

# An object overloading array dereference gives its array.
{
    package Wrapped;
    use overload '@{}' => sub { $_[0]->{list} }, fallback => 1;
}
my $obj = bless { list => [5, 6] }, 'Wrapped';
ok($obj->[1] == 6, "overloaded array dereference");

# Not an array reference, and an undef variable.
my $h = {};
ok(!eval { my $x = $h->[0]; 1 } && $@ =~ /^Not an ARRAY reference/, "hash reference") or print "# $@";
my $u;
my $x = $u->[0];
ok(!defined $x && ref $u eq "ARRAY" && @$u == 0, "an undef variable becomes an empty array's reference");

# The variable changes from one pass to the next.
my @rows = ([1, 2], [3, 4], 7);
my @firsts;
for my $row (@rows) { my $v = $row; push @firsts, eval { $v->[1] } // "err" }
ok("@firsts" eq "2 4 err", "each pass reads its own reference") or print "# @firsts\n";
