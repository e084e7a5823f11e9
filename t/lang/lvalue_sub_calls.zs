# Lvalue subs that call lvalue subs: a return whose value is chosen between
# a variable and a call of the sub itself (compiled before the sub is
# known), and the plain last statement handing on an inner call's lvalue.
use Checks;
alarm 10;  # a call chain that cycles ends the test instead of hanging it

our $lv = 42;
my $calls = 0;
sub f :lvalue { $calls++; return $_[0] ? $lv : f(1) }
my $got = f(0);
ok($got == 42 && $calls == 2, "return ?: with a recursive call gives \$lv after one inner call ($got, $calls)");
$calls = 0;
$got = f(1);
ok($got == 42 && $calls == 1, "the direct branch ($got, $calls)");

our $x = 1;
our @a = (1, 2);
sub inner :lvalue { $x }
sub outer :lvalue { inner() }
sub choose :lvalue { $_[0] ? $x : inner() }
sub again :lvalue { $_[0] ? $x : again(1) }
sub inner_list :lvalue { @a }
sub outer_list :lvalue { inner_list() }
outer() = 5;
ok($x == 5, "assignment through a nested lvalue call ($x)");
choose(0) = 6;
ok($x == 6, "through ?: choosing the inner call ($x)");
choose(1) = 7;
ok($x == 7, "through ?: choosing the variable ($x)");
again(0) = 8;
ok($x == 8, "through ?: choosing a call of the sub itself ($x)");
(outer_list()) = (7, 8, 9);
ok("@a" eq "7 8 9", "list assignment through a nested lvalue call (@a)");
outer() .= "!";
ok($x eq "8!", "a modifying operator through a nested lvalue call ($x)");
my $copy = outer();
$copy = "changed";
ok($x eq "8!", "a value taken from an lvalue sub is still a copy ($x)");
done_testing();
