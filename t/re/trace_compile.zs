# Program dumps of the traced engine (${^RE_DEBUG_FLAGS} 0x8: the banner and
# "Final program:"), one pattern per shape: a literal, an alternation that
# becomes a trie, loops, classes and named groups.
BEGIN { ${^RE_DEBUG_FLAGS} = 0x8 }
use re 'debug';
my @compiled = (
    qr/abc/,
    qr/foo|bar/,
    qr/^(?:a|bc)+x/,
    qr/(ab)+c/,
    qr/[a-z_0-9]/,
    qr/[abc]/,
    qr/[\x00-\x1f]/,
    qr/[^a]/,
    qr/(?<n>x)\k<n>/,
    qr/a(?:b)c/,
);
print scalar(@compiled), " compiled\n";
