# Searches of UTF-8 text for needles that are byte strings (ASCII, Latin-1,
# numbers, tied and overloaded values), substr results whose target is
# reused between UTF-8 and byte subjects, and character counts of text with
# ASCII runs of every length around wider characters and a cut last one.
use strict;
use warnings;
use Checks;
use Encode ();

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

# Long enough to keep its offsets between calls.
my $text = ("ab\x{263a}c" . ("e" x 9) . "\n") x 20 . "\x{e9}xyz\x{263a}";
is(length $text, 285, 'length of the text');

{ package Tied; sub TIESCALAR { bless [$_[1]] } sub FETCH { $_[0][0] } }
{ package Str; use overload '""' => sub { $_[0][0] }, fallback => 1; sub new { bless [$_[1]] } }
tie my $tied_e, 'Tied', 'e';
my $obj_nl = Str->new("\n");
my $latin1 = "\xe9";    # a byte string, not ASCII

sub shown { my $s = "$_[0]"; $s =~ s/\n/\\n/g; return $s }

# Expected positions from python3's str.find and str.rfind (with the start
# clamped into the string, as index clamps it).
my @index = (
    ['e', 0, 4], ['e', 50, 50], ["\n", 0, 13], ["\n", 15, 27], ["\n", 16, 27],
    ['xyz', 0, 281], [$latin1, 0, 280], [$latin1, 200, 280], ['', 5, 5], ['', 1_000_000, 285],
    [5, 0, -1], ['ce', 40, 45], ['zz', 0, -1], [$tied_e, 50, 50], [$obj_nl, 15, 27],
);
for my $case (@index) {
    my ($needle, $from, $want) = @$case;
    is(index($text, $needle, $from), $want, 'index of "' . shown($needle) . "\" from $from");
}
is(index($text, "\n"), 13, 'index without a position');

# rindex looks for a needle ending at or before the position plus its
# length: from -3 nothing can end there.
my @rindex = (['e', 50, 50], ["\n", 15, 13], ['', 5, 5], ['ab', -3, -1], ['ab', 0, 0], ['ab', 300, 266],
              [$tied_e, 50, 50]);
for my $case (@rindex) {
    my ($needle, $from, $want) = @$case;
    is(rindex($text, $needle, $from), $want, 'rindex of "' . shown($needle) . "\" from $from");
}
is(rindex($text, 'e'), 278, 'rindex of "e" without a position');
is(rindex($text, $latin1), 280, 'rindex of a Latin-1 byte');

# A scan for every newline, each search starting after the last find.
my ($p, @found) = (0);
while (($p = index($text, "\n", $p)) >= 0) { push @found, $p++ }
is(scalar @found, 20, 'twenty newlines');
is("@found[0, 1, 19]", '13 27 279', 'first, second and last newline');

# One substr op, so one result target, over subjects of both kinds.
my @subjects = (["a\x{263a}bc", "\x{263a}b", 1], ["a\xe9bc", "\xe9b", 0], [12345, '23', 0],
                ["\x{263a}" x 200, "\x{263a}\x{263a}", 1]);
for my $round (1, 2) {
    for my $s (@subjects) {
        my ($subject, $want, $utf8) = @$s;
        my $got = substr($subject, 1, 2);
        is($got, $want, "substr of \"$want\" (round $round)");
        is(utf8::is_utf8($got) ? 1 : 0, $utf8, "substr of \"$want\" keeps the subject's kind (round $round)");
        $got .= 'z';
        is(length $got, 3, "substr result grows (round $round)");
    }
}
my $self = "\x{263a}abc" x 80;
$self = substr($self, 1, 5);
is($self, "abc\x{263a}a", 'substr assigned to its own subject');

# Counts of text with ASCII runs of 0 to 17 characters around a wide one.
my $bad = 0;
for my $before (0 .. 17) {
    for my $after (0 .. 17) {
        my $s = ('a' x $before) . "\x{263a}" . ('b' x $after);
        $bad++ unless length($s) == $before + 1 + $after && index($s, 'b') == ($after ? $before + 1 : -1);
    }
}
is($bad, 0, 'counts across every run length');

# A last character cut short counts only the whole ones before it, with
# one warning.
@warnings = ();
my $cut = "abcdefghijk\xe2\x98";
Encode::_utf8_on($cut);
is(length $cut, 11, 'cut last character not counted');
is(scalar @warnings, 1, 'one warning for the cut character');
like($warnings[0], qr/^Malformed UTF-8 character \(unexpected end of string\) in length/,
     'cut last character warned');

done_testing();
