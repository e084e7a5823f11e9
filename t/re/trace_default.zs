# ${^RE_DEBUG_FLAGS}: unset it becomes 0xFF08 (the program dump and the match
# trace); 0 traces nothing; a value that holds no integer is reset to 0xFF08.
# Patterns are freed at the end, each with its "Freeing REx:" line, as the
# register then holds 0xFF08.
use re 'debug';
my $m = "ab" =~ /b/;
printf "%d %s\n", $m, ${^RE_DEBUG_FLAGS};
BEGIN { ${^RE_DEBUG_FLAGS} = 0 }
my $quiet = qr/q/;
BEGIN { ${^RE_DEBUG_FLAGS} = "abc" }
my $reset = qr/r/;
print ${^RE_DEBUG_FLAGS} == 0xFF08 ? "reset\n" : "kept\n";
