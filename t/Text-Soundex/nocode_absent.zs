# Text::Soundex without a $Text::Soundex::nocode variable: uncoded
# arguments give the undefined value, and no variable is created.
use strict;
use Text::Soundex;

print "1..3\n";
my $none = Text::Soundex::soundex_xs('');
print defined $none ? "not ok 1\n" : "ok 1 - undefined\n";
print exists $Text::Soundex::{nocode} ? "not ok 2\n" : "ok 2 - no variable created\n";
my @codes = Text::Soundex::soundex_xs('99', 'Lloyd');
print !defined $codes[0] && $codes[1] eq 'L300' ? "ok 3 - mixed list\n" : "not ok 3\n";
