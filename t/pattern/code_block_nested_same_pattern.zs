# A code block runs a match of the very pattern that is running (the same
# match op, called again through a sub) on another subject.  When the block
# returns, the running match must find its own capture offsets again: the
# block after it, and the result, read the outer match's groups.
use strict;
use warnings;
use Checks;

our (@seen, $nested);

sub pair {
    my $subject = shift;
    my $ok = $subject =~ /(\w)(?{ local $nested = $nested + 1; pair("-xy") if $nested == 1 })(\w)(?{ push @seen, "$1$2:$-[1]:$+[2]" })/;
    return $ok ? "$1$2:$-[1]:$+[2]" : "none";
}

@seen = ();
$nested = 0;
is(pair("ab"), "ab:0:2", "the outer match after a nested match of its own pattern");
is(join(" ", @seen), "xy:1:3 ab:0:2", "each block saw its own match's groups");

# The nested match starts later in its subject, so its offsets differ too.
sub later {
    my $subject = shift;
    my $ok = $subject =~ /(\w)(?{ local $nested = $nested + 1; later("--pq") if $nested == 1 })(\w)/;
    return $ok ? "$1$2 @-" : "none";
}
$nested = 0;
is(later("ab"), "ab 0 0 1", "offsets of the outer match");

done_testing();
