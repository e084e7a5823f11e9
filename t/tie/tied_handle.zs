# A tied handle: print, printf, readline, getc, read, write, eof, close
# and binmode go to the methods of the tie object.
package Buf;
sub TIEHANDLE { my ($class, @lines) = @_; bless { out => '', in => [@lines], calls => [] }, $class }
sub PRINT { my $s = shift; push @{ $s->{calls} }, 'PRINT'; $s->{out} .= join(defined $, ? $, : '', @_) . (defined $\ ? $\ : ''); 1 }
sub PRINTF { my $s = shift; my $f = shift; push @{ $s->{calls} }, 'PRINTF'; $s->{out} .= sprintf($f, @_); 1 }
sub READLINE { my $s = shift; push @{ $s->{calls} }, wantarray ? 'READLINE list' : 'READLINE'; wantarray ? splice(@{ $s->{in} }) : shift @{ $s->{in} } }
sub GETC { my $s = shift; push @{ $s->{calls} }, 'GETC'; 'g' }
sub READ { my ($s, undef, $len, $off) = @_; $off ||= 0; push @{ $s->{calls} }, "READ $len $off"; substr($_[1], $off) = 'x' x $len; $len }
sub WRITE { my ($s, $buf, $len, $off) = @_; $off ||= 0; push @{ $s->{calls} }, "WRITE $len $off"; $s->{out} .= substr($buf, $off, $len); $len }
sub EOF { my $s = shift; push @{ $s->{calls} }, 'EOF'; !@{ $s->{in} } }
sub CLOSE { my $s = shift; push @{ $s->{calls} }, 'CLOSE'; 'closed' }
sub BINMODE { my $s = shift; push @{ $s->{calls} }, 'BINMODE' . (@_ ? " @_" : ''); 1 }
sub FILENO { 99 }

package main;
my $obj = tie *FH, 'Buf', "one\n", "two\n", "three\n";
print FH "a", "b";
{ local $, = '-'; local $\ = "!\n"; print FH "c", "d"; }
printf FH "<%03d>", 7;
syswrite FH, "hello", 3, 1;
print "out: $obj->{out}\n";
my $line = <FH>;
print "line: $line";
my @rest = <FH>;
print "rest: ", scalar(@rest), " $rest[1]";
print "eof: ", (eof(FH) ? 1 : 0), "\n";
print "getc: ", getc(FH), "\n";
my $buf = 'AB';
my $got = read FH, $buf, 3, 2;
print "read: $got $buf\n";
binmode FH;
binmode FH, ':raw';
print "fileno: ", fileno(FH), "\n";
print "close: ", close(FH), "\n";
print "calls: @{ $obj->{calls} }\n";
print "tied: ", ref(tied *FH), "\n";
untie *FH;
print "after untie: ", (defined tied(*FH) ? 'tied' : 'untied'), "\n";

# selecting a tied handle sends plain print there
tie *OUT, 'Buf';
my $old = select OUT;
print "via select";
select $old;
print "selected: ", tied(*OUT)->{out}, "\n";
