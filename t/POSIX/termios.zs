# Terminal attributes on a pseudo-terminal.  python3 opens the pair, puts a
# known state on it with its termios module and runs this script again on
# the terminal side; afterwards it reads back, with termios.tcgetattr, what
# this script set.  Both halves print the "ok" lines.
use strict;
use warnings;
use Checks;
use POSIX qw(:termios_h);

if (!@ARGV) {
    my $python = <<'PY';
import os, sys, subprocess, termios
zarn, lib, script = sys.argv[1], sys.argv[2], sys.argv[3]
master, slave = os.openpty()
os.set_inheritable(slave, True)
attrs = termios.tcgetattr(slave)
attrs[0] = termios.ICRNL | termios.IXON | termios.BRKINT
attrs[3] |= termios.ECHO | termios.ICANON
attrs[4] = attrs[5] = termios.B9600
attrs[6][termios.VINTR] = b'\x03'
attrs[6][termios.VEOF] = b'\x04'
termios.tcsetattr(slave, termios.TCSANOW, attrs)
a = termios.tcgetattr(slave)
cc = [c if isinstance(c, int) else ord(c) for c in a[6]]
state = ' '.join(str(v) for v in a[0:6] + cc)
run = subprocess.run([zarn, lib, script, str(slave), os.ttyname(slave), state],
                     pass_fds=[slave], stdout=subprocess.PIPE)
out = run.stdout.decode()
sys.stdout.write(out)
n = sum(1 for line in out.splitlines() if line.startswith(('ok ', 'not ok ')))
a = termios.tcgetattr(slave)
checks = [
    (a[5] == termios.B2400, 'the kernel has the output speed set'),
    (a[0] == termios.ICRNL, 'the kernel has the input flags set'),
    (not (a[3] & termios.ECHO) and a[3] & termios.ICANON, 'the kernel has the local flags set'),
    (a[6][termios.VMIN] in (5, b'\x05'), 'the kernel has the control character set'),
]
for ok, what in checks:
    n += 1
    print(('ok %d - %s' if ok else 'not ok %d - %s') % (n, what))
print('1..%d' % n)
sys.exit(run.returncode)
PY
    # The second run finds Checks where this one did.
    my ($lib) = $INC{'Checks.zm'} =~ m{^(.*)/};
    exec 'python3', '-c', $python, $^X, "-I$lib", $0 or die "python3: $!";
}

my ($fd, $tty_name, $state) = @ARGV;
my ($iflag, $oflag, $cflag, $lflag, $ispeed, $ospeed, @cc) = split ' ', $state;

sub dies_like {
    my ($code, $pattern, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && scalar($@ =~ $pattern), $what) or print "# error: $@";
}

# A new record is zero-filled: nothing stale is read before getattr.
my $fresh = POSIX::Termios->new;
is(join(',', $fresh->getiflag, $fresh->getoflag, $fresh->getcflag, $fresh->getlflag,
        $fresh->getispeed, $fresh->getospeed), '0,0,0,0,0,0', 'a new record has zero fields');
is(join('', map { $fresh->getcc($_) } 0 .. NCCS - 1), '0' x NCCS, 'and zero control characters');

# getattr reads what python3 put on the terminal.
my $t = POSIX::Termios->new;
is($t->getattr($fd), '0 but true', 'getattr on the terminal');
is(join(' ', $t->getiflag, $t->getoflag, $t->getcflag, $t->getlflag),
   "$iflag $oflag $cflag $lflag", 'the four flag words');
is($t->getispeed . ' ' . $t->getospeed, "$ispeed $ospeed", 'the speeds');
is($t->getospeed, B9600, 'the speed is the B9600 code');
is(join(' ', map { $t->getcc($_) } 0 .. NCCS - 1), "@cc", 'every control character');
is($t->getcc(VINTR) . $t->getcc(VEOF), '34', 'VINTR and VEOF');

# Control characters: the index is bounded by NCCS, the value cut to a byte.
dies_like(sub { $t->getcc(NCCS) }, qr/^Bad getcc subscript at /, 'getcc(NCCS) croaks');
dies_like(sub { $t->getcc(-1) }, qr/^Bad getcc subscript at /, 'getcc(-1) croaks');
dies_like(sub { $t->setcc(NCCS, 1) }, qr/^Bad setcc subscript at /, 'setcc(NCCS) croaks');
dies_like(sub { $t->setcc(-1, 1) }, qr/^Bad setcc subscript at /, 'setcc(-1) croaks');
for my $row ([256, 0], [-1, 255], [0x1_41, 0x41], [7, 7]) {
    my ($value, $want) = @$row;
    $fresh->setcc(NCCS - 1, $value);
    is($fresh->getcc(NCCS - 1), $want, "setcc($value) stores $want");
}

# Flag words keep their low 32 bits and read back unsigned.
for my $row ([2**32 + 5, 5], [0xFFFFFFFF, 4294967295], [-1, 4294967295]) {
    my ($value, $want) = @$row;
    $fresh->setiflag($value);
    is($fresh->getiflag, $want, "setiflag($value) keeps $want");
}

# getattr on a descriptor that is no terminal.
pipe(my $r, my $w) or die;
ok(!defined $fresh->getattr(fileno $r), 'getattr on a pipe fails');
is($! + 0, POSIX::ENOTTY(), '... with ENOTTY');
ok(!defined POSIX::ttyname(fileno $r), 'ttyname of a pipe is undef');
is(POSIX::tcgetpgrp(fileno $r), -1, 'tcgetpgrp of a pipe is -1');
is(POSIX::ttyname($fd), $tty_name, 'ttyname of the terminal, as python3 says');

# Line control on the terminal.
is(POSIX::tcdrain($fd), '0 but true', 'tcdrain');
is(POSIX::tcflush($fd, TCIOFLUSH), '0 but true', 'tcflush');
is(POSIX::tcflow($fd, TCOON), '0 but true', 'tcflow');
ok(!defined POSIX::tcflush(fileno $r, TCIFLUSH), 'tcflush of a pipe fails');

# Change the attributes; python3 checks the terminal afterwards.
is($t->setispeed(B1200), '0 but true', 'setispeed');
is($t->setospeed(B2400), '0 but true', 'setospeed');
is($t->getospeed, B2400, 'the record holds the output speed');
ok(!defined $t->setospeed(0x7FFFFFFF), 'an invalid speed code is refused');
$t->setiflag(ICRNL);
$t->setlflag($t->getlflag & ~ECHO);
$t->setcc(VMIN, 5);
is($t->getcc(VMIN), 5, 'the record holds the new VMIN');
is($t->setattr($fd, TCSANOW), '0 but true', 'setattr with TCSANOW');
# With the actions left out 0 is passed, which is TCSANOW on this system.
is($t->setattr($fd), '0 but true', 'setattr with the default actions');
ok(!defined $t->setattr($fd, 12345), 'setattr with unknown actions fails');
