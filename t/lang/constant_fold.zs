# Constant expressions are computed while compiling; one that fails is left
# to fail when it runs.  Constant lists come first so that each fold starts
# right after a list was built.
print "1..4\n";
my @r = (1 .. 4);
my $c = 2 ** 3 . "x";
print "@r $c" eq "1 2 3 4 8x" ? "ok 1\n" : "not ok 1 # @r $c\n";
my @s = ('a' .. 'c');
my $ok = eval { my $z = 1 / 0; 1 };
print !$ok && index($@, "Illegal division by zero at ") == 0 ? "ok 2\n" : "not ok 2 # $@\n";
my @t = (5 .. 6);
my $w = "ab" x 2 . lc("CD");
print "@s @t $w" eq "a b c 5 6 ababcd" ? "ok 3\n" : "not ok 3 # @s @t $w\n";
my $late = eval { my @u = (7 .. 8); my $m = 5 % 0; 1 };
print !$late && index($@, "Illegal modulus zero at ") == 0 ? "ok 4\n" : "not ok 4 # $@\n";
