# The node-offsets table of the traced engine (${^RE_DEBUG_FLAGS} 0x20000:
# its allocation and its contents after compiling; 0x40000: a warning for
# every entry stored).  The numbers telling the storing places apart are
# not checked.
print "1..4\n";
my $n = 0;
sub check { my ($ok, $what) = @_; $n++; print $ok ? "ok $n\n" : "not ok $n # $what\n" }
# Patterns are compiled with the program: standard error goes to a file
# while this one is.
my ($file, $saved);
BEGIN {
    $file = "trace_offsets.tmp";
    open($saved, '>&', \*STDERR) or die "dup: $!";
    open(STDERR, '>', $file) or die "$file: $!";
}
use re 'debug';
BEGIN { ${^RE_DEBUG_FLAGS} = 0x60000 }
my $rx = qr/ab|c/;
BEGIN {
    ${^RE_DEBUG_FLAGS} = 0;
    open(STDERR, '>&', $saved) or die "restore: $!";
}
open(my $in, '<', $file) or die "$file: $!";
my $trace = do { local $/; <$in> };
close $in;
unlink $file;
# ab|c takes 7 units: BRANCH, EXACT <ab> (2 units), BRANCH, EXACT <c>
# (2 units), END; the table has 2 x 7 + 1 entries of 4 bytes.
check($trace =~ /^Got 60 bytes for offset annotations\.$/m, "allocation");
# The END node is recorded one past the end of the pattern text (4 + 1).
check($trace =~ /^Offsets: \[7\]\n\t.*\b7:5\[0\] \n/m, "table");
check($trace =~ /^reg_node:\d+: \(op END\) OK 7 \(len 5\) \(max 7\)\.$/m, "emitter line");
check($trace =~ /^\*\* \(\d+\) offset of node 7 is 5\.$/m, "store line");
