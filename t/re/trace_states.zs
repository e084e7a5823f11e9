# The matcher's state trace (${^RE_DEBUG_FLAGS} 0x80000 with the match
# trace): the state stack listed at every push, newest first, with the
# success chain marked, and a line for every state popped.
use re 'debug';
BEGIN { ${^RE_DEBUG_FLAGS} = 0x8FF00 }
print "aab" =~ /^(?:a|b)*?b/ ? "matched\n" : "failed\n";
