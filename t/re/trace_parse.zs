# The parse trace (${^RE_DEBUG_FLAGS} 0x1: pass messages, one line per parser
# step with the scan position and node number, the emitters' insert and link
# lines) and the optimiser (0x2: a line per node studied and per literal
# joined; with 0x8 the dump shows and counts the runs of OPTIMIZED units).
use re 'debug';
BEGIN { ${^RE_DEBUG_FLAGS} = 0x1 }
my $parsed = qr/ab|c/;
BEGIN { ${^RE_DEBUG_FLAGS} = 0xA }
my @optimised = (qr/a(?:b)c/, qr/(ab)+/);
BEGIN { ${^RE_DEBUG_FLAGS} = 0 }
print "done\n";
