# Text::Soundex without a $Text::Soundex::nocode variable: uncoded
# arguments give the undefined value, and no variable is created.
use strict;
use Checks;
use Text::Soundex;

plan(3);
my $none = Text::Soundex::soundex_xs('');
ok(!defined $none, 'undefined');
ok(!exists $Text::Soundex::{nocode}, 'no variable created');
my @codes = Text::Soundex::soundex_xs('99', 'Lloyd');
ok(!defined $codes[0] && $codes[1] eq 'L300', 'mixed list');
