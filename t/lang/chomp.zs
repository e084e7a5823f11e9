# chomp: the count it returns and the string it leaves, for plain strings
# cut in place and for the cases that take the long way (wide strings,
# cached numbers, longer or wide separators, paragraph and record modes,
# read-only values).
use Checks;
print "1..10\n";

my @seen;
for my $text ("a\n", "b", "\n", "", "c\n\n", "d\r\n") {
    my $x = $text;
    my $n = chomp $x;
    push @seen, "$n:" . join(",", map { ord } split //, $x);
}
ok(join(" ", @seen) eq "1:97 0:98 1: 0: 1:99,10 1:100,13", "newline at the end only (@seen)");

my $wide = "\x{263a}\n";
ok(chomp($wide) == 1 && $wide eq "\x{263a}" && length($wide) == 1, "wide string");

# A string read as a number keeps no stale number after the cut.
my $num = "42\n";
my $sum = $num + 0;
chomp $num;
$num .= "7";
ok($sum == 42 && $num eq "427" && $num + 0 == 427, "cached number dropped");

{
    local $/ = "ab";
    my $x = "xxab";
    my $n = chomp $x;
    ok($n == 2 && $x eq "xx", "two-byte separator");
}
{
    local $/ = "\x{263a}";
    my $bytes = "q\xe9";
    my $w = "q\x{263a}";
    ok(chomp($bytes) == 0 && chomp($w) == 1 && $w eq "q", "wide separator");
}
{
    local $/ = "";
    my $x = "para\n\n\n";
    ok(chomp($x) == 3 && $x eq "para", "paragraph mode");
}
{
    local $/ = undef;
    my $x = "slurp\n";
    ok(chomp($x) == 0 && $x eq "slurp\n", "no separator");
}
{
    local $/ = \4;
    my $x = "rec\n";
    ok(chomp($x) == 0 && $x eq "rec\n", "record mode");
}

my @list = ("p\n", "q", "r\n");
ok(chomp(@list) == 2 && "@list" eq "p q r", "array");

ok(!eval { chomp(my $c = "x"); for my $ro ("const\n") { chomp $ro } 1 } && $@ =~ /read-only/,
   "read-only value");
