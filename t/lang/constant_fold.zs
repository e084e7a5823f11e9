# Constant expressions are computed while compiling; one that fails is left
# to fail when it runs.  Constant lists come first so that each fold starts
# right after a list was built.
use Checks;
plan(4);
my @r = (1 .. 4);
my $c = 2 ** 3 . "x";
is("@r $c", "1 2 3 4 8x", 'a fold after a constant range');
my @s = ('a' .. 'c');
my $ok = eval { my $z = 1 / 0; 1 };
ok(!$ok && index($@, "Illegal division by zero at ") == 0, 'division by zero fails when it runs') or diag($@);
my @t = (5 .. 6);
my $w = "ab" x 2 . lc("CD");
is("@s @t $w", "a b c 5 6 ababcd", 'folds after constant lists');
my $late = eval { my @u = (7 .. 8); my $m = 5 % 0; 1 };
ok(!$late && index($@, "Illegal modulus zero at ") == 0, 'modulus zero fails when it runs') or diag($@);
