# An empty file name dumps to standard output and loads from standard input.
use strict;
use Digest::SHA ();

my $fresh = Digest::SHA::shaopen(1);
Digest::SHA::shadump("", $fresh);
# a handle holds its state until it is closed
Digest::SHA::shaclose($fresh);
my $s = Digest::SHA::shaload("");
Digest::SHA::shawrite("c", 8, $s);
my $obj = bless \$s, "Digest::SHA";
print "loaded from standard input: ", Digest::SHA::Hexdigest($obj), "\n";
