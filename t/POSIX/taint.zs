# Under taint checks what POSIX::read and POSIX::getcwd bring in from outside
# is tainted, as the core's sysread and the taint rules of outside data say;
# the functions of the script half taint as the core operators they use.
use Checks;
BEGIN { my ($lib) = $ENV{ZARN5LIB} =~ /^(.*)$/; unshift @INC, $lib; }
use POSIX ();

sub tainted { local $@; !eval { eval '1' . ($_[0] x 0); 1 } }

my $file = "/tmp/posix-taint-$$";
END { unlink $file if defined $file }
{ open my $fh, '>', $file or die; print $fh "outside data"; close $fh }

open my $fh, '<', $file or die;
my $buffer = 'clean';
ok(!tainted($buffer), 'a literal is not tainted');
ok(POSIX::read(fileno($fh), $buffer, 7) == 7, 'POSIX::read reads');
ok($buffer eq 'outside' && tainted($buffer), '... and what it read is tainted');
ok(tainted(substr($buffer, 1)), '... as is what is made from it');
my $by_ref = 'clean';
POSIX::read(fileno($fh), \$by_ref, 5);
ok($by_ref eq ' data' && tainted($by_ref), 'a buffer given by reference is tainted');
sysseek($fh, 0, 0);
sysread($fh, my $core, 7);
ok(tainted($core), 'the core sysread agrees');

my $cwd = POSIX::getcwd();
ok(defined $cwd && tainted($cwd), 'the result of getcwd is tainted');
ok(!eval { POSIX::mkfifo("$cwd/posix-taint-fifo-$$", 0600); 1 } && $@ =~ /^Insecure dependency in mkfifo/,
   '... so a path made from it is refused') or print "# $@";
my ($plain) = $cwd =~ /^(.*)$/;
ok(!tainted($plain), 'a match untaints it as usual');

# The functions whose work a core operator does taint as the operator does.
ok(tainted(POSIX::getenv('PATH')), 'getenv gives the tainted environment value');
my $dir = POSIX::opendir('/');
ok(tainted(scalar POSIX::readdir($dir)), 'readdir gives tainted names');
ok(!tainted(POSIX::strerror(2)) && !tainted(POSIX::getpid()), 'what the program makes itself is not tainted');
done_testing();
