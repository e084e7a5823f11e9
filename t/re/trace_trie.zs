# Trie construction trace of the traced engine: ${^RE_DEBUG_FLAGS} 0x4 (the
# statistics line, the compressed table, the Aho-Corasick fail table) and
# 0x10000 with it (the compiler chosen, the table before compression, the
# sizes); 0x2 adds the optimiser lines (start, source span, common prefix).
# The tables were worked out by hand from the construction rules:
#   foo|bar|baz  ids f=1 o=2 b=3 a=4 r=5 z=6, states 2..8; state 1 row
#                {f->2, b->5} at base 6, the single transitions fill holes.
#   abcd|cdgu    abc falls back to c (state 6), abcd to cd (state 7).
#   foobar|foobaz  the prefix fooba is split off, the trie starts in 6.
#                  The trie takes the source span of the first word's literal:
#                  foobar, 6 bytes from offset 0.
use re 'debug';
BEGIN { ${^RE_DEBUG_FLAGS} = 0x10004 }
my $table = qr/foo|bar|baz/;
BEGIN { ${^RE_TRIE_MAXBUF} = 1 }
my $lists = qr/foo|bar|baz/;
BEGIN { ${^RE_TRIE_MAXBUF} = 65536; ${^RE_DEBUG_FLAGS} = 0x4 }
my $fail = qr/abcd|cdgu/;
BEGIN { ${^RE_DEBUG_FLAGS} = 0x10004 }
my $dup = qr/foo|foo/;
my $wide = qr/a|b|c|d|e|f|g|h|i|j|k|l/;
# Twelve transitions of one state: the list dump wraps after the tenth.
BEGIN { ${^RE_TRIE_MAXBUF} = 1 }
my $wrapped = qr/a|b|c|d|e|f|g|h|i|j|k|l/;
BEGIN { ${^RE_TRIE_MAXBUF} = 65536 }
BEGIN { ${^RE_DEBUG_FLAGS} = 0x6 }
my $prefix = qr/foobar|foobaz/;
BEGIN { ${^RE_DEBUG_FLAGS} = 0 }
print "xbaz" =~ $table && "xbaz" =~ $lists ? "ok" : "not ok", "\n";
print "zzabcdgu" =~ $fail ? "ok" : "not ok", "\n";
print "-k-" =~ $wrapped && "-m-" !~ $wrapped ? "ok" : "not ok", "\n";
print "foobaz" =~ $prefix && "foobay" !~ $prefix ? "ok" : "not ok", "\n";
