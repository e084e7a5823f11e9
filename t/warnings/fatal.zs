# FATAL warnings die instead of warning; eval catches them, and the
# last one, uncaught, ends the program.
use warnings FATAL => 'numeric';
my $r = eval { my $x = "abc" + 1; 1 };
print "caught: $@" unless $r;
{
    no warnings 'numeric';
    my $z = "ghi" + 1;
    print "quiet\n";
}
use warnings 'uninitialized';
my $u;
my $s = "x" . $u;
print "uninitialized only warns\n";
my $last = "jkl" * 2;
print "not reached\n";
