# String eval compiles into a pad of its own; the caller's lexicals must be
# the caller's again once the eval is over.
use Checks;
plan(7);
my $v = eval "2 + 3 * 4";
ok($v == 14, 'an expression') or diag("got $v");
my $after = "set";
$after .= " later";
is($after, "set later", 'a lexical declared after an eval');
my $outer = 10;
my $seen = eval '$outer + 1';
ok($seen == 11, "the caller's lexical seen");
my $inner = eval 'my $x = 5; (eval q{$x * 2}) + 1';
ok($inner == 11, 'a nested eval sees the outer eval\'s lexical');
my $bad = eval "1 +";
ok(!defined $bad && $@, 'a syntax error');
my $still = 3;
$still++;
ok($still == 4, 'a lexical after a failed eval');
sub twice { my $n = shift; return eval '$n * 2' }
my @r = map { twice($_) } 1 .. 3;
is("@r", "2 4 6", "an eval in a sub sees each call's lexical");
