# The match trace of the traced engine (${^RE_DEBUG_FLAGS} 0xFF00): the
# pre-check's guess, the start-class scan, one line per node run with the
# position context, the trie's choice, a counted repetition and a failing
# match.
BEGIN { ${^RE_DEBUG_FLAGS} = 0xFF00 }
use re 'debug';
my $s = "xabcx";
print "1\n" if $s =~ /abc/;
$s = "xxfoo";
print "2\n" if $s =~ /o|fo/;
$s = "aab";
print "3\n" if $s =~ /^(a)+b/;
$s = "ab";
print "4\n" unless $s =~ /a[0-9]/;
