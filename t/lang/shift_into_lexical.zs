# `my $x = shift` in its many settings: the lexical is a fresh copy of the
# first argument, @_ loses that argument, an empty @_ gives undef, and
# arrays that own their elements, magical arrays and tied arrays behave as
# a plain shift followed by a copy.
use strict;
use Checks;
print "1..22\n";

# A copy of the argument, not an alias: changing it leaves the caller's
# variable alone, and the rest of @_ stays.
sub first_and_rest { my $x = shift; $x .= "!"; return ($x, scalar(@_), @_) }
my $arg = "a";
my @got = first_and_rest($arg, "b", "c");
ok("@got" eq "a! 2 b c", "copy of the first argument, the rest left in \@_");
ok($arg eq "a", "the caller's variable is not changed");

# Empty @_ and undef arguments give undef.
sub first { my $x = shift; return defined $x ? "[$x]" : "undef" }
ok(first() eq "undef", "no arguments");
ok(first(undef) eq "undef", "an undef argument");
my @holes; $#holes = 1;
ok(first(@holes) eq "undef", "a nonexistent element as argument");

# Integers, floats, strings, references keep their value.
ok(first(42) eq "[42]", "integer");
ok(first(-1.5) eq "[-1.5]", "float");
ok(first("0 but true") eq "[0 but true]", "string");
my $ref = [1, 2];
sub first_ref { my $r = shift; return $r }
ok(first_ref($ref) == $ref, "reference kept");

# Recursion: each level has its own lexical.
sub fib { my $k = shift; return $k < 2 ? $k : fib($k - 1) + fib($k - 2) }
ok(fib(15) == 610, "recursion");

# A loop: each pass gets a new variable, closures keep the old ones.
sub closures {
    my @subs;
    for my $v (@_) {
        local @_ = ($v);
        my $x = shift;
        push @subs, sub { $x };
    }
    return join ",", map { $_->() } @subs;
}
ok(closures(1, 2, 3) eq "1,2,3", "a new variable each pass");

# @_ that owns its elements (assigned in the sub) and a shared @_ (&call).
sub owning { @_ = ("x", "y"); my $x = shift; return "$x @_" }
ok(owning() eq "x y", "\@_ assigned in the sub");
sub inner { my $x = shift; return $x }
sub outer { my $got = &inner; return "$got " . scalar(@_) }
ok(outer("p", "q") eq "p 1", "a shared \@_ loses its first element");

# A package array (owns its elements) through the same statement shape.
our @queue = (7, 8);
sub from_queue { local *_ = \@queue; my $x = shift; return $x }
ok(from_queue() == 7 && "@queue" eq "8", "a package array as \@_");

# Tied @_: the shift goes through the tie.
{
    package Counted;
    sub TIEARRAY { my ($c, @v) = @_; return bless { v => [@v], shifts => 0 }, $c }
    sub FETCHSIZE { scalar @{ $_[0]{v} } }
    sub FETCH { $_[0]{v}[$_[1]] }
    sub SHIFT { $_[0]{shifts}++; shift @{ $_[0]{v} } }
    sub CLEAR { @{ $_[0]{v} } = () }
    sub EXTEND {}
    sub STORESIZE {}
}
sub tied_args {
    my $obj = tie @_, 'Counted', "t1", "t2";
    my $x = shift;
    my $count = $obj->{shifts};
    untie @_;
    return "$x $count";
}
ok(tied_args() eq "t1 1", "a tied \@_ is shifted through the tie");

# A magical argument: get-magic runs on the copy.
{
    package Upper;
    sub TIESCALAR { my $v = $_[1]; bless \$v }
    sub FETCH { uc ${ $_[0] } }
    sub STORE {}
}
tie my $magic, 'Upper', "low";
ok(first($magic) eq "[LOW]", "tied argument fetched");

# The statement's value is the new lexical.
sub value_of { my $v = (my $x = shift); return $v }
ok(value_of(5) == 5, "assignment in an expression");

# A read-only @_ element copied, the copy writable.
sub writable { my $x = shift; $x++; return $x }
ok(writable(1) == 2, "constant argument copied into a writable variable");

# The shifted argument is still alive after the sub (not freed early).
my @objs;
{ package Obj; my $d = 0; sub new { bless {}, $_[0] } sub DESTROY { $d++ } sub destroyed { $d } }
sub keep { my $o = shift; return $o }
my $o = Obj->new;
my $back = keep($o);
ok($back == $o && Obj::destroyed() == 0, "argument survives");
undef $o; undef $back;
ok(Obj::destroyed() == 1, "released once its last reference goes");

# Many calls in a loop keep @_ consistent.
my $sum = 0;
sub add_first { my $x = shift; $sum += $x; return scalar @_ }
my $rest = 0;
$rest += add_first($_, 1, 2) for 1 .. 100;
ok($sum == 5050 && $rest == 200, "many calls");

# state variables are not served by the combined step.
use feature 'state';
sub counter { state $s = shift; return $s }
ok(counter(3) == 3 && counter(9) == 3, "state keeps its first value");
