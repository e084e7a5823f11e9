# List assignment from fresh values (results of calls, map, split): each
# element is a value of its own, and a value both assigned and assigned to
# in one statement keeps the usual meaning.
print "1..9\n";
sub three { my $v = shift; return ($v, $v . "x", $v . "y") }
my @a = three("p");
$a[0] .= "!";
print "@a" eq "p! px py" ? "ok 1\n" : "not ok 1 # @a\n";
my @b = ((three("q"))[0]) x 3;
$b[0] = "changed";
print "@b" eq "changed q q" ? "ok 2 - repeated item\n" : "not ok 2 - repeated item # @b\n";
my @m = map { $_ * 2 } 1 .. 4;
$m[1] = 0;
print "@m" eq "2 0 6 8" ? "ok 3 - map\n" : "not ok 3 - map # @m\n";
my ($x, @rest) = split /,/, "a,b,c";
$rest[0] .= "1";
print "$x @rest" eq "a b1 c" ? "ok 4 - split\n" : "not ok 4 - split # $x @rest\n";
# Swaps through the same variables.
my ($s, $t) = ("S", "T");
($s, $t) = ($t, $s);
print "$s$t" eq "TS" ? "ok 5 - swap\n" : "not ok 5 - swap\n";
my @c = (1, 2, 3);
@c = (@c, 4, @c);
print "@c" eq "1 2 3 4 1 2 3" ? "ok 6 - array from itself\n" : "not ok 6 # @c\n";
our @F;
for my $line ("1 2 3", "4 5") {
    our @F = split(' ', $line);
}
print "@F" eq "4 5" ? "ok 7 - our array from split\n" : "not ok 7 # @F\n";
# A reference taken to a fresh value keeps it apart from the array.
my $ref;
my @d = map { $ref = \(my $v = $_); $v } 1 .. 2;
$$ref = 9;
print "@d" eq "1 2" ? "ok 8 - referenced value copied\n" : "not ok 8 # @d\n";
# Hash from a list of fresh values.
my %h = map { ($_ => $_ * 3) } 1 .. 3;
$h{1} = 0;
print join(",", map { "$_=$h{$_}" } sort keys %h) eq "1=0,2=6,3=9" ? "ok 9 - hash\n" : "not ok 9\n";
