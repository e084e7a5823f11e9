# join of freshly computed integers (which it formats itself) gives the
# same text as their usual string form, next to strings, wide characters
# and floats; the values keep working as numbers and strings afterwards.
use Checks;
plan(4);
my @n = (0, 7, -5, 18446744073709551615, 9223372036854775807, -9223372036854775807 - 1);
my $got = join ",", map { $_ + 0 } @n;
# Expected digits as C's printf %lld / %llu writes them.
my $want = "0,7,-5,18446744073709551615,9223372036854775807,-9223372036854775808";
is($got, $want, 'fresh integers over the whole range');
my $wide = join "-", "\x{263a}", (map { $_ * 3 } 1 .. 3), 1.5, "x";
ok($wide eq "\x{263a}-3-6-9-1.5-x" && length($wide) == 13, 'integers beside wide characters and floats');
my @kept = map { $_ * 2 } 1 .. 3;
my $j = join "", @kept;    # elements of an array, not fresh values
ok($j eq "246" && "@kept" eq "2 4 6" && $kept[2] + 1 == 7, 'joined elements still numbers and strings');
my $sep = join "::", map { -$_ } 1 .. 3;
is($sep, "-1::-2::-3", 'negated integers joined by "::"');
