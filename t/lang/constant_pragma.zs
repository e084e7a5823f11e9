# Constants declared one at a time, as lists and from a hash; names that
# are refused.
use strict; use warnings;
use constant PI => 4 * atan2(1, 1);
use constant DEBUG => 0;
use constant EMPTY => ();
use constant WEEKDAYS => qw(Mon Tue Wed Thu Fri);
use constant { ZERO => 0, ONE => 1, NAME => 'zarn' };
printf "%.5f %d %s %d\n", PI, DEBUG, NAME, ONE + ZERO;
my @e = EMPTY;
my @w = WEEKDAYS;
print scalar(@e), " ", scalar(@w), " ", (WEEKDAYS)[1], " ", join(",", WEEKDAYS), "\n";
print "debug\n" if DEBUG;
my %h = (NAME, 1);
print join(",", keys %h), " ", main->can('PI') ? "sub" : "nosub", " ", main::PI() == PI ? "same" : "diff", "\n";
package Other; use constant LIMIT => 10; package main;
print Other::LIMIT, " ", Other->LIMIT, " ", defined &main::LIMIT ? "leaked" : "kept", "\n";
for my $bad ("1abc", "a-b", "__x", "", "_1") {
    eval "use constant '$bad' => 1; 1" and print "accepted '$bad'\n";
    (my $msg = $@) =~ s/ at .*//s;
    print "$msg\n";
}
eval "use constant undef, 1; 1";
(my $msg = $@) =~ s/ at .*//s;
print "$msg\n";
eval "use constant _ok => 2; 1" or print $@;
print _ok(), "\n";
