# Sub calls, recursion and closures.
sub fib { my $n = shift; return $n < 2 ? $n : fib($n - 1) + fib($n - 2) }
my @adders = map { my $k = $_; sub { return $_[0] + $k } } 1 .. 10;
my $acc = 0;
for my $round (1 .. 20_000) { $acc = $_->($acc) for @adders }
print fib(24), " $acc\n";
