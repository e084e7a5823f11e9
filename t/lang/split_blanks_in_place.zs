# split ' ' into the same array line after line, the way -a does: the
# fields always equal those of a split whose list goes elsewhere, whatever
# the array held before, and an old element that something else holds,
# or that is the subject, is never changed.
use Checks;
plan(14);
our @F;
my @lines = (
    "24243 bbb 814 53.19 5", "1 2 3 4 5 6 7 8 9 10 11 12", "x", "", "   ", "  lead and trail  ",
    "tab\tform\ffeed\rreturn\nnewline", "ctl\x01char v\x0btab", "a  b   c    d", "eight888 sixteen16sixteen x",
    "a field of thirty-two characters: abcdefghijklmnopqrstuvwxyz0123456789 end",
    "nul\0inside field", "one", "p q r s t u v w x y z", "1 2",
);
# The same lines in the same order, each split with and without a limit.
my (@mismatch, $runs);
for my $round (1 .. 2) {
    for my $line (@lines) {
        for my $limit (0, 1, 2, 3, -1) {
            my @want = map { $_ } split(' ', $line, $limit);
            @F = split(' ', $line, $limit);
            $runs++;
            push @mismatch, "[$line] limit $limit: @F" if join("\0", @F) ne join("\0", @want) || @F != @want;
        }
    }
}
ok(!@mismatch && $runs == 150, 'fields equal those of a split onto the stack') or diag(join("\n", @mismatch));

# The same into scalars: the fields in turn, the rest counted, scalars past
# the fields undef.
my @scalar_mismatch;
our ($g1, $g2);
for my $line (@lines) {
    my ($x, $y, $z) = split(' ', $line);
    my @want = map { $_ } split(' ', $line, 4);
    my $got = join("\0", map { $_ // "<undef>" } $x, $y, $z);
    my $expect = join("\0", map { $_ // "<undef>" } @want[0 .. 2]);
    push @scalar_mismatch, "[$line] my: $got" if $got ne $expect;
    my $n = (($g1, $g2) = split(' ', $line, -1));
    my $all = () = split(' ', $line, -1);
    push @scalar_mismatch, "[$line] our: $n" if $n != $all || ($g1 // "<undef>") ne ($want[0] // "<undef>");
}
ok(!@scalar_mismatch, 'fields into scalars') or diag(join("\n", @scalar_mismatch));
my ($keep1, $keep2) = ("old1", "old2");
my $ref = \$keep2;
($keep1, $keep2) = split(' ', " lone");
ok($keep1 eq "lone" && !defined $keep2 && !defined $$ref, 'a scalar without a field gets undef');

# Numbers read from the fields, then new fields: the numeric side goes.
@F = split(' ', "10 20 30");
my $sum = $F[0] + $F[1] + $F[2];
@F = split(' ', "ab cd ef");
ok($sum == 60 && "@F" eq "ab cd ef" && $F[1] + 0 == 0, 'no stale number') or diag("$sum @F");

# Old elements held elsewhere keep their values; so does the subject.
@F = split(' ', "one two three");
my $held = \$F[1];
@F = split(' ', "four five six");
is("$$held|@F", "two|four five six", 'referenced element kept');
@F = split(' ', "s1 s2 s3");
@F = split(' ', $F[1] . " tail");
is("@F", "s2 tail", 'an element as part of the subject');
@F = split(' ', "first second");
for (@F) { @F = split(' ', "$_ more") if $_ eq "first" }
is("@F", "first more", 'the subject aliased to an element');

# Elements that are not plain strings are released as a clear would: the
# last first, while the old elements below it are still there.
my @destroyed;
sub Gone::DESTROY { push @destroyed, "$_[0][0]:" . ($F[0] // "undef") }
@F = ("plain", bless(["obj"], "Gone"));
@F = split(' ', "x y z");
@F = (bless(["first"], "Gone"), "plain");
@F = split(' ', "x y z");
is("@destroyed|@F", "obj:plain first:undef|x y z", 'an object element goes before the fields come');
@F = (1, 2.5, "three");
@F = split(' ', "a b c d");
is("@F", "a b c d", 'number elements replaced');
$#F = 6;
@F = split(' ', "gap filled");
is(scalar(@F) . " @F", "2 gap filled", 'empty slots in the old array');

# What the assignment leaves: a count, or the fields.
@F = split(' ', "k l m");
my $count = (@F = split(' ', "n o p q"));
my @copy = (@F = split(' ', " r s "));
our @never_filled;
my @nothing = (@never_filled = split(' ', " \n "));
is("$count @copy|@F|" . scalar(@nothing) . scalar(@never_filled), "4 r s|r s|00", 'count and list of the assignment');

# Growing and shrinking, and long fields past what the buffers held.
my @shapes;
for my $line ("a", "b c d e f g", "h", "", "long" x 20 . " short", "i j") {
    @F = split(' ', $line);
    push @shapes, scalar(@F) . ":" . join(",", map { length } @F);
}
is("@shapes", "1:1 6:1,1,1,1,1,1 1:1 0: 2:80,5 2:1,1", 'more and fewer fields');

# A field written into the buffer of an old element leaves nothing of it.
@F = split(' ', "abcdefgh abcdefghijklmnop");
@F = split(' ', "xy z");
ok(length($F[0]) == 2 && $F[0] eq "xy" && "$F[0]$F[1]" eq "xyz", 'shorter field into a longer buffer');

# Wide characters go the general way and keep their flag.
@F = split(' ', "a b");
@F = split(' ', "\x{263a} \x{100}z");
ok(length($F[0]) == 1 && utf8::is_utf8($F[1]) && length($F[1]) == 2, 'wide fields after byte fields');
