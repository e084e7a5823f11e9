# Entering and leaving foreach loops and the end of each pass: the loop
# variable's old value comes back, lexicals of a pass are cleared (and their
# objects destroyed) before the next pass, `local` is undone per pass, and
# loop control and die unwind through the same entries.
# Expected values follow the language's rules for foreach and scope exit.
use strict;
use warnings;
use Checks;

our @log;
{
    package Tracked;
    sub new { my ($class, $name) = @_; bless { name => $name }, $class }
    sub DESTROY { push @main::log, "~$_[0]{name}" }
}

# The loop variable's value before the loop comes back afterwards.
{
    my $x = "outer";
    my @seen;
    for $x (1 .. 3) { push @seen, $x }
    is("@seen", "1 2 3", "outer lexical as loop variable: values");
    is($x, "outer", "outer lexical comes back after the loop");

    our $g = "global";
    for $g (4 .. 5) { }
    is($g, "global", "global loop variable comes back");

    my $y = "kept";
    eval { for $y (1 .. 3) { die "out\n" if $y == 2 } };
    is($@, "out\n", "die leaves the loop");
    is($y, "kept", "die through the loop restores its variable");

    $y = "again";
    OUTER: for my $i (1 .. 2) { for $y (7 .. 9) { last OUTER if $y == 8 } }
    is($y, "again", "last to an outer label restores the inner loop's variable");
}

# A pass's lexicals go at the pass's end, before the next pass; the loop
# variable's last value goes when the loop ends, before what follows.
{
    @log = ();
    for my $i (1 .. 3) {
        push @log, "p$i";
        my $t = Tracked->new("t$i");
    }
    push @log, "after";
    is("@log", "p1 ~t1 p2 ~t2 p3 ~t3 after", "pass lexicals destroyed at each pass's end");

    @log = ();
    for my $o (Tracked->new("a"), Tracked->new("b")) { push @log, "in:$o->{name}" }
    push @log, "after";
    is("@log", "in:a in:b ~b ~a after", "list items destroyed when the loop ends");

    @log = ();
    for my $i (1 .. 3) {
        my $t = Tracked->new("n$i");
        next if $i == 2;
        push @log, "body$i";
    }
    is("@log", "body1 ~n1 ~n2 body3 ~n3", "next clears the pass's lexicals");

    @log = ();
    my $redo = 0;
    for my $i (1 .. 2) {
        my $t = Tracked->new("r$i");
        push @log, "p$i";
        redo if $i == 1 && !$redo++;
    }
    is("@log", "p1 ~r1 p1 ~r1 p2 ~r2", "redo clears the pass's lexicals");

    my @subs;
    for my $i (1 .. 3) { my $j = $i * 10; push @subs, sub { "$i/$j" } }
    is(join(",", map { $_->() } @subs), "1/10,2/20,3/30", "closures keep each pass's values");

    my @refs;
    for my $i (1 .. 3) { my $k = $i; push @refs, \$k }
    is(join(",", map { $$_ } @refs), "1,2,3", "a referenced pass lexical survives the pass");
}

# local inside a loop is undone at each pass's end and when the loop ends.
{
    our $lv = "base";
    my @seen;
    for my $i (1 .. 3) {
        push @seen, $lv;
        local $lv = "in$i";
    }
    is("@seen", "base base base", "local undone at each pass's end");
    is($lv, "base", "local undone after the loop");
}

# Integer range ends: limits of exact floats, the integer extremes, and the
# end values left as they were.
{
    my @got;
    for my $i (9007199254740991 .. 9007199254740993) { push @got, $i }
    is("@got", "9007199254740991 9007199254740992 9007199254740993", "range across 2**53");

    @got = ();
    for my $i (-9007199254740993 .. -9007199254740991) { push @got, $i }
    is("@got", "-9007199254740993 -9007199254740992 -9007199254740991", "negative range across -2**53");

    @got = ();
    my $top = 9223372036854775807;
    for my $i ($top - 1 .. $top) { push @got, $i }
    is("@got", "9223372036854775806 9223372036854775807", "range ending at the largest integer");

    my $low = -9223372036854775807 - 1;
    ok(!eval { for my $i ($low .. 0) { last } 1 }, "range from the smallest integer dies");
    like($@, qr/^Range iterator outside integer range/, "with the range message");

    my ($a, $b) = (3, 5);
    @got = ();
    for my $i ($a .. $b) { push @got, $i }
    is("@got", "3 4 5", "range of plain integers");
    is("$a|$b|" . ($a + $b), "3|5|8", "range ends keep their values");

    my ($s, $e) = ("2", "4");
    @got = ();
    for my $i ($s .. $e) { push @got, $i }
    is("@got", "2 3 4", "range of numeric strings");

    @got = ();
    for my $i (-2 .. 1) { push @got, $i }
    is("@got", "-2 -1 0 1", "range through zero");

    @got = ();
    my $n = 5;
    for my $i (0 .. $n - 1) { for my $j ($i + 1 .. $n - 1) { push @got, "$i$j" } }
    is("@got", "01 02 03 04 12 13 14 23 24 34", "nested ranges from computed ends");
}

done_testing();
