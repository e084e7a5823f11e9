# join of freshly computed integers (which it formats itself) gives the
# same text as their usual string form, next to strings, wide characters
# and floats; the values keep working as numbers and strings afterwards.
print "1..4\n";
my @n = (0, 7, -5, 18446744073709551615, 9223372036854775807, -9223372036854775807 - 1);
my $got = join ",", map { $_ + 0 } @n;
# Expected digits as C's printf %lld / %llu writes them.
my $want = "0,7,-5,18446744073709551615,9223372036854775807,-9223372036854775808";
print $got eq $want ? "ok 1\n" : "not ok 1 # $got\n";
my $wide = join "-", "\x{263a}", (map { $_ * 3 } 1 .. 3), 1.5, "x";
print $wide eq "\x{263a}-3-6-9-1.5-x" && length($wide) == 13 ? "ok 2\n" : "not ok 2\n";
my @kept = map { $_ * 2 } 1 .. 3;
my $j = join "", @kept;    # elements of an array, not fresh values
print $j eq "246" && "@kept" eq "2 4 6" && $kept[2] + 1 == 7 ? "ok 3\n" : "not ok 3\n";
my $sep = join "::", map { -$_ } 1 .. 3;
print $sep eq "-1::-2::-3" ? "ok 4\n" : "not ok 4 # $sep\n";
