# The punctuation variables, run under -w with standard input.
print "0: $0\n";
print "ARGV: ", scalar(@ARGV), "\n";
print "child ARGV: ", `$^X -e 'print scalar(\@ARGV), ":", join("|", \@ARGV)' alpha 'beta gamma'`, "\n";
print "pid: ", ($$ == getppid() ? 'parent' : $$ > 0 ? 'positive' : 'bad'), "\n";
my $child = `echo \$PPID`;
chomp $child;
print "pid matches the shell's parent: ", ($child == $$ ? 1 : 0), "\n";

# $. counts lines of the handle last read
my $l1 = <STDIN>;
my $l2 = <STDIN>;
print "line $.: $l2";
# $/ undef slurps the rest, a string splits records on it
{ local $/; my $rest = <STDIN>; print "slurp: ", length($rest), "\n"; }
my $tmp = "/tmp/zarn_specials_$$";
sub file_with { open my $o, '>', $tmp or die "$tmp: $!"; print $o @_; close $o; open my $i, '<', $tmp or die; $i }
my $fh = file_with("a::b::c");
{ local $/ = '::'; my @r = <$fh>; print "records: ", join('|', @r), " line $.\n"; }
my $p = file_with("p1\np1b\n\n\n\np2\n");
{ local $/ = ''; my @r = <$p>; print "paragraphs: ", scalar(@r), " [", join('|', map { length } @r), "]\n"; }
$fh = file_with("x" x 10);
{ local $/ = \4; my @r = <$fh>; print "fixed records: @r\n"; }
unlink $tmp;

# $, and $\ on print
{ local $, = '-'; local $\ = "<\n"; print 'a', 'b', 'c'; }
print "no separators\n";
# $" joins interpolated arrays
{ my @a = (1, 2, 3); local $" = ':'; print "@a\n"; }
# $; joins multi-dimensional keys
my %h; $h{1, 2} = 'x';
my ($k) = keys %h;
print "subsep: ", ($k eq "1\x{1c}2" ? 'default' : 'other'), "\n";
{ local $; = '#'; my %g; $g{'a', 'b'} = 1; print "custom subsep: ", keys(%g), "\n"; }

# $@ after eval
eval { die "boom\n" };
print "err: $@";
eval { 1 };
print "cleared: [", $@, "]\n";
# $! as number and message
$! = 2;
print "errno: ", $! + 0, " ", ($! eq '' ? 'empty' : 'message'), "\n";
open my $nofile, '<', '/nonexistent/zarn/file' or print "open failed: ", ($! + 0 == 2 ? 'ENOENT' : $! + 0), "\n";
# $? from a child
system 'sh', '-c', 'exit 3';
print "status: ", $? >> 8, "\n";
`kill -TERM \$\$`;
print "signal: ", $? & 127, "\n";
$? = 0;
# $^W follows -w and can be set
print "W: $^W\n";
$^W = 0; print "W now: $^W\n"; $^W = 1;
# $0 can be assigned
$0 = 'renamed';
print "0 now: $0\n";
# $^O and $] and $;
print "O: $^O\n";
print "T set: ", ($^T > 0 ? 1 : 0), "\n";
