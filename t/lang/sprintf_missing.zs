use warnings;
my $x = sprintf("%s");
print "[$x]\n";
