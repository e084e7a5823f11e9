# Array slices over a range of subscripts, elements of a lexical array at a
# lexical subscript, and list assignments to an array from items that are
# its own elements: each gives what the general rules give (aliases of the
# elements, negative subscripts from the end, missing elements, tied
# arrays, local, created elements, counts in scalar context).
use strict;
use warnings;
use Checks;
print "1..35\n";
sub show { join ",", map { defined $_ ? $_ : "u" } @_ }

# Range slices read.
my @a = (10 .. 15);
my ($lo, $hi) = (1, 3);
ok(show(@a[$lo .. $hi]) eq "11,12,13", "a range of present elements");
ok(show(@a[0 .. $hi]) eq "10,11,12,13", "a constant start");
($lo, $hi) = (-3, -1);
ok(show(@a[$lo .. $hi]) eq "13,14,15", "negative subscripts count from the end");
($lo, $hi) = (-1, 1);
ok(show(@a[$lo .. $hi]) eq "15,10,11", "a range across zero");
($lo, $hi) = (4, 8);
my @got = @a[$lo .. $hi];
ok(show(@got) eq "14,15,u,u,u" && @a == 6, "missing elements read undef and are not created");
ok(show(@a[$lo .. $hi]) eq "14,15,u,u,u" && @a == 9, "sub arguments create them");
($lo, $hi) = (-11, -8);
@got = @a[$lo .. $hi];
ok(show(@got) eq "u,u,10,11", "subscripts before the start read undef");
ok(!eval { show(@a[$lo .. $hi]); 1 } && $@ =~ /^Modification of non-creatable array value attempted, subscript -11 /,
   "and cannot be created");
($lo, $hi) = (3, 1);
ok(show(@a[$lo .. $hi]) eq "" && scalar(() = @a[$lo .. $hi]) == 0, "an empty range");
($lo, $hi) = ("1", "2");
ok(show(@a[$lo .. $hi]) eq "11,12", "string ends");
($lo, $hi) = (1.7, 2.2);
ok(show(@a[$lo .. $hi]) eq "11,12", "float ends truncate");

# Range slices are the elements themselves.
{
    my @b = (1 .. 5);
    my $k = 2;
    $_ *= 10 for @b[0 .. $k];
    ok(show(@b) eq "10,20,30,4,5", "the slice aliases the elements");
    my @refs = \(@b[1 .. $k]);
    ${ $refs[0] } = "r";
    ok($b[1] eq "r" && @refs == 2, "references to the sliced elements");
    @b[3 .. 6] = qw(p q r s);
    ok(show(@b) eq "10,r,30,p,q,r,s", "assigning beyond the end creates the elements");
}

# Reversal and swaps through slices of the same array.
{
    my @p = (0 .. 6);
    my $k = 3;
    @p[0 .. $k] = reverse @p[0 .. $k];
    ok(show(@p) eq "3,2,1,0,4,5,6", "a slice reversed onto itself");
    @p[0, 1] = @p[1, 0];
    ok(show(@p) eq "2,3,1,0,4,5,6", "a swap through slices");
    my $j = 5;
    @p[$k .. $j] = @p[$k - 1 .. $j - 1];
    ok(show(@p) eq "2,3,1,1,0,4,6", "overlapping slices shifted");
    my $count = (@p[0 .. 2] = (9, 8));
    ok($count == 2 && show(@p) eq "9,8,u,1,0,4,6", "the count of a slice assignment");
}

# local on a range slice, and a tied array.
{
    our @g = (1 .. 4);
    my $k = 2;
    {
        local @g[1 .. $k] = ("x", "y");
        ok(show(@g) eq "1,x,y,4", "local on a range slice");
    }
    ok(show(@g) eq "1,2,3,4", "restored after local");
    package Counting;
    my @fetched;
    sub TIEARRAY { bless [10, 20, 30], $_[0] }
    sub FETCH { push @fetched, $_[1]; $_[0][$_[1]] }
    sub FETCHSIZE { scalar @{ $_[0] } }
    sub STORE { $_[0][$_[1]] = $_[2] }
    package main;
    tie my @t, 'Counting';
    my ($x, $y) = (0, 2);
    my @v = @t[$x .. $y];
    main::ok("@v" eq "10 20 30" && "@fetched" eq "0 1 2", "a tied array's range slice fetches");
    @fetched = ();
    main::ok($t[$y] == 30 && "@fetched" eq "2", "a tied array's element at a lexical subscript");
}

# Elements at a lexical subscript.
{
    my @e = (5, 6, 7);
    my $i = -1;
    ok($e[$i] == 7, "a negative lexical subscript");
    $i = 9;
    ok(!defined $e[$i] && @e == 3, "a missing element is not created by reading");
    $e[$i] = 1;
    ok(@e == 10 && $e[9] == 1, "assigning creates it");
    $i = 0;
    my @m;
    $m[$i][1] = "v";
    ok(ref $m[0] eq "ARRAY" && $m[0][1] eq "v", "an undefined element becomes an array");
    our @ge = (1, 2);
    {
        local $ge[$i] = 7;
        ok($ge[0] == 7, "local on an element at a lexical subscript");
    }
    ok($ge[0] == 1, "restored");
}

# Arrays assigned from themselves.
{
    my @s = (3, 1, 2);
    @s = sort { $a <=> $b } @s, 0;
    ok(show(@s) eq "0,1,2,3", "an array sorted from itself and more");
    @s = (@s, @s);
    ok(show(@s) eq "0,1,2,3,0,1,2,3", "an array doubled from itself");
    my $r = \$s[0];
    @s = (@s[1 .. $#s], $s[0]);
    $$r = "old";
    ok(show(@s) eq "1,2,3,0,1,2,3,0", "the new elements are copies, not the old elements");
    my $count = (@s = map { $_ } @s[0 .. 1]);
    ok($count == 2 && show(@s) eq "1,2", "the count in scalar context");
}

# Numbers assigned to as many scalars.
{
    my ($x, $y, $z) = (1, 2.5, 18446744073709551615);
    my $count = (($x, $y, $z) = ($z, $x, $y));
    ok($count == 3 && $x == 18446744073709551615 && $x - 1 == 18446744073709551614 && $y == 1 && $z == 2.5,
       "a rotation of numbers, and its count");
    ($x, $x) = (7, 8);
    ok($x == 8, "a target assigned twice keeps the last item");
    $_ *= 2 for (($x, $y) = (-1, 0.25));
    ok($x == -2 && $y == 0.5, "the list result is the targets");
}
