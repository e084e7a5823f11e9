# given/when with smart matching, default, continue and break.
use feature "switch";
my @out;
for my $x (1, "abc", 42, 2) {
    given ($x) {
        when (1)        { push @out, "one" }
        when (/b/)      { push @out, "has b"; continue }
        when ("abc")    { push @out, "abc too" }
        when ([2, 3])   { push @out, "in list" }
        default         { push @out, "other $_" }
    }
}
print join("|", @out), "\n";
my @a = (3, 4);
print 4 ~~ @a ? "in\n" : "out\n";
print "x" ~~ {x => 1} ? "key\n" : "nokey\n";
for (1 .. 5) { when ([2, 4]) { print "even $_\n" } }
