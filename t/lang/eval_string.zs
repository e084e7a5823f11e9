# String eval compiles into a pad of its own; the caller's lexicals must be
# the caller's again once the eval is over.
print "1..7\n";
my $v = eval "2 + 3 * 4";
print $v == 14 ? "ok 1\n" : "not ok 1 # got $v\n";
my $after = "set";
$after .= " later";
print $after eq "set later" ? "ok 2\n" : "not ok 2\n";
my $outer = 10;
my $seen = eval '$outer + 1';
print $seen == 11 ? "ok 3\n" : "not ok 3\n";
my $inner = eval 'my $x = 5; (eval q{$x * 2}) + 1';
print $inner == 11 ? "ok 4\n" : "not ok 4\n";
my $bad = eval "1 +";
print !defined $bad && $@ ? "ok 5\n" : "not ok 5\n";
my $still = 3;
$still++;
print $still == 4 ? "ok 6\n" : "not ok 6\n";
sub twice { my $n = shift; return eval '$n * 2' }
my @r = map { twice($_) } 1 .. 3;
print "@r" eq "2 4 6" ? "ok 7\n" : "not ok 7 # got @r\n";
