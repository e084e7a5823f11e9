# A list assignment whose right side is a split alone: into scalars, into
# an array named on the left (also where the subject may be one of its
# elements), in every context, with `my` variables fresh each time round.
use Checks;
print "1..19\n";

# Scalars: fewer fields than targets leave the rest undefined, whatever
# they held before (numbers, strings, references).
our ($a1, $a2, $a3, $a4) = (7, "old", [1], 2.5);
($a1, $a2, $a3, $a4) = split(' ', "  x yy  ");
# (the implied limit of five keeps the empty field after the last blank)
ok($a1 eq "x" && $a2 eq "yy" && $a3 eq "" && !defined $a4, "scalars: short of fields");

# Fields past the targets are dropped; the count is of every field.
my $n = (($a1, $a2) = split(/,/, "1,2,3,4"));
ok($n == 3 && $a1 eq "1" && $a2 eq "2", "scalars: count includes the remainder ($n)");

# A limit of 0 given at run time drops trailing empty fields: their
# targets end undefined, not empty.
my $zero = 0;
($a1, $a2, $a3) = split(/,/, "p,,", $zero);
ok($a1 eq "p" && !defined $a2 && !defined $a3, "scalars: dropped trailing empty fields");
($a1, $a2, $a3) = split(/,/, "p,,");
ok(defined $a3 && $a3 eq "" && $a2 eq "", "scalars: implied limit keeps trailing empty fields");

# The subject is itself a target.
$_ = "first second third";
(our $b1, $_) = split(' ', $_);
ok($b1 eq "first" && $_ eq "second", "subject among the targets");

# List context gives the targets, each once, set or undefined.
my @r = (($a1, $a2, $a3) = split(/-/, "u-v"));
ok(@r == 3 && "$r[0]$r[1]" eq "uv" && !defined $r[2], "scalars: list result");
for (($a1, $a2) = split(/-/, "u-v")) { $_ .= "!" }
ok("$a1 $a2" eq "u! v!", "scalars: the list result is the targets themselves");

# Wide characters, then bytes, in the same scalars.
($a1, $a2) = split(/,/, "\x{263a},\x{100}b");
my $wide = length($a1) == 1 && length($a2) == 2 && utf8::is_utf8($a1);
($a1, $a2) = split(/,/, "\xe9,c");
ok($wide && !utf8::is_utf8($a1) && length($a1) == 1 && $a2 eq "c", "scalars: UTF8 flag follows the subject");

# `my` variables are fresh on each pass: references taken keep their values.
my @refs;
for my $line ("a:1", "b:2", "c:3") {
    my ($k, $v) = split(/:/, $line);
    push @refs, \$k, \$v;
}
ok(join("", map { $$_ } @refs) eq "a1b2c3", "my scalars fresh each pass");
my @arrays;
for my $line ("x y", "z") {
    my @f = split(' ', $line);
    push @arrays, \@f;
}
ok(join("|", map { "@$_" } @arrays) eq "x y|z", "my array fresh each pass");

# The subject is an element of the target array: the second pass splits
# the second of the new elements.
our @F = ("k l m", "n");
for (@F) { @F = split(' ', $_); }
ok("@F" eq "l", "subject aliased to an element of the array");
@F = ("g h", "i");
$_ = "g h";
for my $e (@F) { @F = split(' ', $e); last }
ok("@F" eq "g h", "the aliased subject read whole");

# Old elements holding objects are released once, after the fields are cut.
my $destroyed = 0;
sub Mark::DESTROY { $destroyed++ }
@F = (bless({}, 'Mark'), "s");
$_ = "q r";
@F = split(' ', $_);
ok($destroyed == 1 && "@F" eq "q r", "array: old objects released");

# Array results: the count in scalar context, the elements in list context.
$n = (@F = split(' ', $_));
my @copy = (@F = split(/,/, "e,f,g"));
ok($n == 2 && "@copy" eq "e f g", "array: count and list results");

# A tied scalar target still gets its store.
sub Store::TIESCALAR { bless [], shift }
sub Store::FETCH { $_[0][0] }
sub Store::STORE { $_[0][0] = "<$_[1]>" }
tie my $tied, 'Store';
($tied, $a2) = split(/,/, "t,u");
ok($tied eq "<t>" && $a2 eq "u", "tied target");

# A pattern with code sees the array as it was: the list is made first.
@F = (1, 2, 3);
my $during;
$_ = "axbxc";
@F = split(/x(?{ $during = @F })/, $_);
ok($during == 3 && "@F" eq "a b c", "pattern code sees the old array");

# Empty targets: the idiom that counts with the implied limit of one.
$n = () = split(/,/, "a,b,c");
ok($n == 1, "empty target list");

# A split that is only one branch of the right side is no split alone: the
# assignment takes the branch's list as any other list.
for my $c (1, 0) {
    my @G = $c ? split(/,/, "a,b") : split(/;/, "c;d;e");
    @F = $c ? split(/,/, "a,b") : ();
    my ($p, $q) = $c ? split(/,/, "x,y") : ("n", "m");
    my $want = $c ? "2 a b|2 a b|xy" : "3 c d e|0 |nm";
    ok(scalar(@G) . " @G|" . scalar(@F) . " @F|$p$q" eq $want, "split in a branch of ?: ($c)");
}
