# An empty file name dumps to standard output and loads from standard input.
use strict;
use Digest::SHA ();

Digest::SHA::shadump("", Digest::SHA::shaopen(1));
my $s = Digest::SHA::shaload("");
Digest::SHA::shawrite("c", 8, $s);
my $obj = bless \$s, "Digest::SHA";
print "loaded from standard input: ", Digest::SHA::Hexdigest($obj), "\n";
