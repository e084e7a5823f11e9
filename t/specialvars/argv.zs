# @ARGV, $ARGV, <> and $. across several files, run in a child with
# arguments after the script.
my $prog = <<'CODE';
print "args: ", scalar(@ARGV), " [@ARGV]\n";
my $first = $ARGV[0];
while (<>) {
    chomp;
    print "$ARGV:$.:$_", (eof(ARGV) ? q{ (last of file)} : q{}), "\n";
} continue {
    close ARGV if eof;
}
print "after: [@ARGV] line count [$.]\n";
@ARGV = ($first);
my @all = <>;
print "list read: ", scalar(@all), " lines, \$. = $.\n";
print "eof(): ", (eof() ? 1 : 0), "\n";
CODE
print `$^X -e '$prog' argv_one.txt argv_two.txt`;
print "exit: $?\n";
# shift and pop default to @ARGV at file level
print `$^X -e 'my \$x = shift; my \$y = pop; print "\$x \$y \@ARGV\\n"' one two three four`;
# a missing file is reported and skipped
print `$^X -e 'while (<>) { print "got \$_" }' no_such_file.txt argv_one.txt 2>&1`;
