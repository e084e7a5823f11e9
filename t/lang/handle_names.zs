# Handles that open() creates in an undefined container are named after it,
# and diagnostics about them use that name.
use warnings;
my @warned;
$SIG{__WARN__} = sub { push @warned, $_[0] };
my $file = $0;
open(my $fh, '<', $file) or die "open: $!";
close $fh;
print $fh "x";
my %h;
open($h{log}, '<', $file) or die;
close $h{log};
print { $h{log} } "x";
my $r = [];
open($r->[0], '<', $file) or die;
close $r->[0];
print { $r->[0] } "x";
print "$_" for @warned;
print *$fh{NAME}, " ", *{ $h{log} }{NAME}, " ", ref($fh), "\n";
