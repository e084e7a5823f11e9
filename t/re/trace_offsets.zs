# The node-offsets table of the traced engine (${^RE_DEBUG_FLAGS} 0x20000:
# its allocation and its contents after compiling; 0x40000: a warning for
# every entry stored).  The numbers telling the storing places apart are
# not checked.
use Checks;
print "1..9\n";
# Patterns are compiled with the program: standard error goes to a file
# while this one is.
# The file is in a directory of this run's own, removed at the end.
my ($dir, $file, $saved);
BEGIN {
    $dir = ($ENV{TMPDIR} || '/tmp') . "/zarn_trace_offsets_$$";
    mkdir $dir or die "$dir: $!";
    $file = "$dir/trace";
    open($saved, '>&', \*STDERR) or die "dup: $!";
    open(STDERR, '>', $file) or die "$file: $!";
}
use re 'debug';
BEGIN { ${^RE_DEBUG_FLAGS} = 0x60000 }
my $rx = qr/ab|c/;
# The spans of the constructs (tries off, so that the program keeps the
# nodes the parser made).
BEGIN { ${^RE_DEBUG_FLAGS} = 0x20000; ${^RE_TRIE_MAXBUF} = -1 }
my @spans = (qr/a|bc/, qr/^\d[a-c]+.{2,3}?(?!z)$/, qr/(a)\1(?<n>b)\k<n>(?1)/, qr/a(*PRUNE)b(?{ 1 })/,
             qr/ a b  c # c
 | d /x);
BEGIN {
    ${^RE_DEBUG_FLAGS} = 0;
    ${^RE_TRIE_MAXBUF} = 65536;
    open(STDERR, '>&', $saved) or die "restore: $!";
}
open(my $in, '<', $file) or die "$file: $!";
my $trace = do { local $/; <$in> };
close $in;
unlink $file;
rmdir $dir;
# ab|c takes 7 units: BRANCH, EXACT <ab> (2 units), BRANCH, EXACT <c>
# (2 units), END; the table has 2 x 7 + 1 entries of 4 bytes.
ok($trace =~ /^Got 60 bytes for offset annotations\.$/m, "allocation");
# The END node is recorded one past the end of the pattern text (4 + 1).
ok($trace =~ /^Offsets: \[7\]\n\t.*\b7:5\[0\] \n/m, "table");
ok($trace =~ /^reg_node:\d+: \(op END\) OK 7 \(len 5\) \(max 7\)\.$/m, "emitter line");
ok($trace =~ /^\*\* \(\d+\) offset of node 7 is 5\.$/m, "store line");

# The tables in order of compilation; the first is ab|c's.
my @tables = $trace =~ /^Offsets: \[\d+\]\n\t(.*)\n/mg;
shift @tables;
# Worked out by hand: node:offset[length], END one past the pattern text.
#   a|bc: the first BRANCH at the pattern's start, the second at its "|".
#   ^\d[a-c]+.{2,3}?(?!z)$: an escape spans 2 bytes, a class "[" to "]", a
#     quantifier its own text (the MINMOD its "?"), the look-ahead its whole
#     group, the SUCCEED and TAIL that end it the ")".
#   (a)\1(?<n>b)\k<n>(?1): an OPEN its "(", a CLOSE its ")", back-references
#     and recursions all their text.
#   a(*PRUNE)b(?{ 1 }): a verb and a code block from "(" to ")".
#   under /x a literal run from its first character to its last, without
#     the white space and comment that end it.
my @want = (
    "1:0[1] 2:0[1] 4:1[1] 5:2[2] 7:5[0] ",
    "1:0[1] 2:1[2] 3:8[1] 4:3[5] 15:15[1] 16:10[5] 18:9[1] 19:16[5] 21:19[1] 23:20[1] 24:20[1] 25:21[1] 26:23[0] ",
    "1:0[1] 3:1[1] 5:2[1] 7:3[2] 9:5[1] 11:10[1] 13:11[1] 15:12[5] 17:17[4] 20:22[0] ",
    "1:0[1] 3:1[8] 5:9[1] 7:10[8] 9:19[0] ",
    "1:0[1] 2:1[6] 4:13[1] 5:15[1] 7:18[0] ",
);
for my $i (0 .. $#want) {
    ok(defined $tables[$i] && $tables[$i] eq $want[$i], "spans of pattern $i: " . ($tables[$i] // "none"));
}
