# The rest of package POSIX, the functions of the script half: values from a
# table that python3 generates (its math and os modules and the C library
# through ctypes), then the usage and refusal messages, the export tags and
# the functions that act on files, handles and signals.
use strict;
use warnings;
use Checks;
use POSIX ();

sub dies_like {
    my ($code, $pattern, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && scalar($@ =~ $pattern), $what) or print "# error: $@";
}

my $tmp = "/tmp/posix-functions-$$";
mkdir $tmp or die "$tmp: $!";
END { system('rm', '-rf', $tmp) if defined $tmp }

# ---------------------------------------------------------------- the table
# Each row: function, how to compare (num: within rounding, str: exactly in
# scalar context, list: the list joined by commas), expected value, arguments.
# "<undef>" stands for undef.
open my $py, '-|', 'python3', '-c', <<'PY', $$ or die "python3: $!";
import ctypes, errno, math, os, sys, time
libc = ctypes.CDLL(None)
me = int(sys.argv[1])
rows = []
def row(name, kind, want, *args):
    rows.append((name, kind, want, args))

for x in (0.5, 1, 2.75, -1.25):
    row('cos', 'num', math.cos(x), x)
    row('sin', 'num', math.sin(x), x)
    row('exp', 'num', math.exp(x), x)
    row('fabs', 'num', math.fabs(x), x)
for x in (0.5, 2, 10, 1e300):
    row('log', 'num', math.log(x), x)
    row('sqrt', 'num', math.sqrt(x), x)
for y, x in ((1, 2), (-1, -1), (0, -3), (5, 0)):
    row('atan2', 'num', math.atan2(y, x), y, x)
for x, y in ((2, 10), (2, 0.5), (-8, 3), (10, -2), (0, 0)):
    row('pow', 'num', math.pow(x, y), x, y)

libc.labs.restype = ctypes.c_long
libc.labs.argtypes = [ctypes.c_long]
libc.atol.restype = ctypes.c_long
libc.atof.restype = ctypes.c_double
for v in (-7, 0, 2147483647):
    row('abs', 'str', libc.abs(v), v)
row('labs', 'str', libc.labs(-123456789012), -123456789012)
for s in ('42', '  -17abc', '+5', 'x9', '', '0x1A', '1e3'):
    row('atoi', 'str', libc.atoi(s.encode()), s)
for s in ('9000000000 rest', '-12'):
    row('atol', 'str', libc.atol(s.encode()), s)
for s in ('3.25e2xyz', '  -0.5', 'junk', '.75'):
    row('atof', 'num', libc.atof(s.encode()), s)

def bytewise(f, s):
    return bytes(f(b) for b in s.encode()).decode()
for s in ('Hello, World 42', 'already', 'MIXED case_1'):
    row('tolower', 'str', bytewise(libc.tolower, s), s)
    row('toupper', 'str', bytewise(libc.toupper, s), s)

libc.strerror.restype = ctypes.c_char_p
for e in (0, errno.EPERM, errno.ENOENT, errno.EINTR, errno.EACCES, errno.EINVAL, errno.ENOSPC, -1, 200):
    row('strerror', 'str', libc.strerror(e).decode(), e)

libc.strstr.restype = ctypes.c_void_p
for big, little in (('hello world', 'o w'), ('hello', 'l'), ('hello', ''), ('abc', 'x'), ('', 'a')):
    text = ctypes.create_string_buffer(big.encode())
    found = libc.strstr(text, little.encode())
    row('strstr', 'str', -1 if found is None else found - ctypes.addressof(text), big, little)

row('getenv', 'str', os.environ.get('HOME', '<undef>'), 'HOME')
row('getenv', 'str', '<undef>', 'POSIX_FUNCTIONS_NEVER_SET')

# The ids of the process that started python3: the test itself.
row('getpid', 'str', os.getppid())
with open('/proc/%d/stat' % me) as stat:
    row('getppid', 'str', int(stat.read().rsplit(')', 1)[1].split()[1]))
row('getpgrp', 'str', os.getpgid(me))
row('getuid', 'str', os.getuid())
row('geteuid', 'str', os.geteuid())
row('getgid', 'str', os.getgid())
row('getegid', 'str', os.getegid())
row('getgroups', 'list', ','.join(str(g) for g in os.getgroups()))

def broken_down(t):
    return ','.join(str(v) for v in (t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon - 1,
                                     t.tm_year - 1900, (t.tm_wday + 1) % 7, t.tm_yday - 1, t.tm_isdst))
for t in (0, 951782400, 1700000000):
    row('gmtime', 'list', broken_down(time.gmtime(t)), t)
    row('localtime', 'list', broken_down(time.localtime(t)), t)
    row('gmtime', 'str', time.asctime(time.gmtime(t)), t)

for fmt, args in (('%05.1f|%x|%s', (3.14159, 255, 'z')), ('%-4d|%3s|%%', (7, 'ab')), ('plain', ())):
    row('sprintf', 'str', fmt % args, fmt, *args)

for name, kind, want, args in rows:
    print('\t'.join([name, kind, str(want)] + [str(a) for a in args]))
PY
my @rows = map { chomp; [split /\t/, $_, -1] } <$py>;
close $py;
ok(@rows > 50, 'python3 made the table');

for my $row (@rows) {
    my ($name, $kind, $want, @args) = @$row;
    $want = undef if $want eq '<undef>';
    my $call = "POSIX::$name(" . join(', ', @args) . ")";
    no strict 'refs';
    my $function = \&{"POSIX::$name"};
    if ($kind eq 'num') {
        my $got = $function->(@args);
        my $close = defined $got && abs($got - $want) <= 1e-12 * (abs($want) > 1 ? abs($want) : 1);
        ok($close, $call) or print "# got ", $got // 'undef', ", want $want\n";
    } elsif ($kind eq 'list') {
        is(join(',', $function->(@args)), $want, "$call in list context");
    } else {
        is(scalar($function->(@args)), $want, $call);
    }
}

# The number conversions parse as the C library does, without the warning
# the language gives for a string that is not wholly a number.
{
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    my $sum = POSIX::atoi('12abc') + POSIX::atof('1.5x');
    ok(!@warnings, 'atoi and atof warn nothing') or print "# @warnings";
}

# ---------------------------------------------------------------- messages
# A wrong number of arguments: the usage message with the parameter text.
for my $case (
    [abs => [], 'x'], [pow => [2], 'x, exponent'], [getpid => [1], ''], [printf => [], 'fmt, ...'],
    [sprintf => [], 'fmt, ...'], [kill => [1], 'sig, pid'], [perror => [1, 2], 's = 0'],
    [strstr => ['a'], 'big, little'], [tcsetattr => [0, 0], 'fd, optional_actions, termios_ref'],
    [exit => [], 'status'], [getenv => ['A', 'B'], 'name'],
) {
    my ($name, $args, $params) = @$case;
    no strict 'refs';
    dies_like(sub { &{"POSIX::$name"}(@$args) }, qr/^Usage: POSIX::\Q$name($params)\E at \S*functions\.zs line \d+\.$/,
              "POSIX::$name with " . @$args . ' arguments');
}
# Functions of the C library that have no use here say so, and what to use.
for my $case ([malloc => 'strings, arrays and hashes'], [setjmp => 'eval and die'], [strcpy => '='],
              [strlen => 'length'], [fopen => 'open'], [va_arg => '@_'], [signal => '%SIG'],
              [execvp => 'exec'], [qsort => 'sort'], [fflush => 'IO::Handle::flush']) {
    my ($name, $instead) = @$case;
    no strict 'refs';
    dies_like(sub { &{"POSIX::$name"}() },
              qr/^Unimplemented: POSIX::$name\(\) has no use in this language; use \Q$instead\E.* instead at /,
              "POSIX::$name is refused");
}
dies_like(sub { POSIX::no_such_function(1) },
          qr/^Unimplemented: POSIX::no_such_function\(\) is not a function POSIX provides at \S*functions\.zs /,
          'a name POSIX does not provide');
dies_like(sub { POSIX::FOO_BAR() }, qr/^Unimplemented: POSIX::FOO_BAR\(\) is not a function POSIX provides/,
          '... whatever it looks like');
dies_like(sub { POSIX::assert(0) }, qr/^Assertion failed at \S*functions\.zs /, 'assert of a false value');
is(scalar(() = POSIX::assert(1)), 0, 'assert of a true value returns nothing');

# ---------------------------------------------------------------- exports
sub tag_has { my ($tag, @names) = @_; my %in = map { $_ => 1 } @{$POSIX::EXPORT_TAGS{$tag}}; !grep { !$in{$_} } @names }
ok(tag_has('math_h', qw(pow fabs floor)), ':math_h');
ok(tag_has('stdlib_h', qw(atoi atof getenv malloc strtol)), ':stdlib_h');
ok(tag_has('string_h', qw(strerror strstr strcpy strcoll)), ':string_h');
ok(tag_has('unistd_h', qw(getpid isatty getcwd _exit execvp)), ':unistd_h');
ok(tag_has('stdio_h', qw(remove perror puts fopen tmpnam)), ':stdio_h');
ok(tag_has('time_h', qw(strftime mktime)), ':time_h');
ok(tag_has('ctype_h', qw(tolower toupper isalpha)), ':ctype_h');
ok(exists $POSIX::EXPORT_TAGS{dirent_h} && exists $POSIX::EXPORT_TAGS{utime_h} && tag_has('setjmp_h', 'setjmp'),
   'every header has its tag, even one with only operator-named functions');
my %default = map { $_ => 1 } @POSIX::EXPORT;
my %on_request = map { $_ => 1 } @POSIX::EXPORT_OK;
ok(!grep({ !$default{$_} } qw(getpid strerror isatty getenv tolower pow fabs strstr remove)),
   'the default export list has the C functions');
my @operators = qw(printf sprintf exit abs sqrt time localtime sleep kill chdir open readdir);
ok(!grep({ $default{$_} || !$on_request{$_} } @operators)
   && !grep({ my $name = $_; grep { $_ eq $name } map { @$_ } values %POSIX::EXPORT_TAGS } @operators),
   'those named like operators are in no tag and exported only on request');
{
    package Imports;
    POSIX->import(qw(:string_h :time_h :unistd_h :signal_h sleep));
    main::is(Imports::strerror(2), POSIX::strerror(2), 'a tag imports');
    main::ok(!defined &Imports::localtime && !defined &Imports::kill && scalar(my @now = localtime) == 9,
             '... but leaves the operators alone');
    main::is(Imports::sleep(0), 0, 'an operator-named function on request');
}

# ---------------------------------------------------------------- files and handles
{
    my $file = "$tmp/file";
    my $fd = POSIX::creat($file, 0600);
    ok(defined $fd && POSIX::write($fd, "abc", 3) == 3 && POSIX::close($fd), 'creat makes a file to write');
    is(-s $file, 3, '... holding what was written');
    POSIX::creat($file, 0600) or die;
    is(-s $file, 0, 'creat truncates');
    is((POSIX::stat($file))[7], 0, 'stat');
    ok(POSIX::chmod(0640, $file) && ((stat $file)[2] & 07777) == 0640, 'chmod takes the mode first');
    ok(POSIX::utime(1000, 2000, $file) && (stat $file)[9] == 2000, 'utime');
    ok(POSIX::rename($file, "$tmp/moved") && -e "$tmp/moved" && !-e $file, 'rename');
    ok(POSIX::link("$tmp/moved", $file) && POSIX::unlink($file) && !-e $file, 'link and unlink');
    ok(POSIX::remove("$tmp/moved") && !-e "$tmp/moved", 'remove a file');
    ok(POSIX::mkdir("$tmp/dir", 0700) && symlink("$tmp/dir", "$tmp/link") && POSIX::remove("$tmp/link")
       && -d "$tmp/dir" && !-l "$tmp/link", 'remove a link to a directory removes the link');
    ok(POSIX::remove("$tmp/dir") && !-e "$tmp/dir", 'remove a directory');
    ok(!POSIX::remove("$tmp/none") && POSIX::errno() == POSIX::ENOENT(), 'remove of nothing fails with ENOENT');
    is(POSIX::strerror(POSIX::errno()), "$!", 'strerror of errno is $!');

    for my $name (qw(b a)) { open my $f, '>', "$tmp/$name" or die; close $f }
    my $dir = POSIX::opendir($tmp);
    is(join(' ', sort(POSIX::readdir($dir))), '. .. a b', 'opendir and readdir');
    POSIX::rewinddir($dir);
    ok(defined scalar(POSIX::readdir($dir)), 'rewinddir');
    ok(POSIX::closedir($dir), 'closedir');
    ok(!defined POSIX::opendir("$tmp/none"), 'opendir of nothing gives undef');

    my $old = POSIX::umask(027);
    is(POSIX::umask($old), 027, 'umask');
    my $here = POSIX::getcwd();
    ok(POSIX::chdir($tmp) && POSIX::getcwd() eq $tmp && POSIX::chdir($here), 'chdir');

    open my $fh, '+>', "$tmp/stream" or die;
    ok(POSIX::fputs("line one\n", $fh), 'fputs');
    POSIX::fprintf($fh, "%s=%d\n", 'x', 42);
    is(POSIX::ftell($fh), 14, 'ftell');
    POSIX::rewind($fh);
    is(POSIX::fgetc($fh) . POSIX::getc($fh), 'li', 'rewind, fgetc and getc');
    ok(POSIX::fseek($fh, -5, 2) && <$fh> eq "x=42\n", 'fseek from the end');
    ok(POSIX::feof($fh), 'feof');
    is(POSIX::fileno($fh), fileno($fh), 'fileno');
    is(POSIX::isatty($fh) . POSIX::isatty(fileno($fh)), '00', 'isatty of a file, by handle and number');
    ok(POSIX::fclose($fh) && !defined fileno($fh), 'fclose');

    my $temp = POSIX::tmpfile();
    print $temp "scratch";
    seek $temp, 0, 0;
    is(scalar(<$temp>), 'scratch', 'tmpfile is a handle to read and write');

    my $out = '';
    open my $mem, '>', \$out or die;
    my $was = select $mem;
    POSIX::printf("%d-%s|", 5, 'five');
    POSIX::puts('put');
    select $was;
    close $mem;
    is($out, "5-five|put\n", 'printf and puts print to the selected handle');

    open my $saved, '>&', \*STDERR or die;
    open STDERR, '>', "$tmp/err" or die;
    $! = POSIX::EACCES();
    POSIX::perror('opening');
    $! = POSIX::ENOENT();
    POSIX::perror();
    open STDERR, '>&', $saved or die;
    open my $err, '<', "$tmp/err" or die;
    is(join('', <$err>), 'opening: ' . POSIX::strerror(POSIX::EACCES()) . "\n" . POSIX::strerror(POSIX::ENOENT()) . "\n",
       'perror writes the message and the error text');
}

# The standard input (functions.in): getchar takes one byte, gets a line
# without its newline.
is(POSIX::getchar(), 'f', 'getchar');
is(POSIX::gets(), 'irst line', 'gets drops the newline');
is(POSIX::gets(), 'second', '... line by line');
is(POSIX::gets(), undef, '... and gives undef at the end');

# ---------------------------------------------------------------- signals and processes
{
    my @caught;
    local $SIG{USR1} = sub { push @caught, 'USR1' };
    local $SIG{INT} = sub { push @caught, 'INT' };
    ok(POSIX::raise(POSIX::SIGUSR1()), 'raise');
    ok(POSIX::kill(0, $$), 'kill with signal 0 checks the process');
    ok(!POSIX::kill(2**32 + POSIX::SIGINT(), $$) && $! == POSIX::EINVAL(),
       'kill refuses a signal number beyond 32 bits');
    ok(!POSIX::kill(POSIX::SIGRTMAX() + 1, $$), '... and one past the last signal');
    ok(POSIX::kill('USR1', $$), 'kill takes a signal name as the operator does');
    is("@caught", 'USR1 USR1', 'only the signals asked for arrived');

    my $set = POSIX::SigSet->new;
    POSIX::sigemptyset($set);
    POSIX::sigaddset($set, POSIX::SIGINT());
    is(POSIX::sigismember($set, POSIX::SIGINT()) . POSIX::sigismember($set, POSIX::SIGHUP()), '10', 'sigaddset and sigismember');
    POSIX::sigfillset($set);
    POSIX::sigdelset($set, POSIX::SIGINT());
    is(POSIX::sigismember($set, POSIX::SIGINT()) . POSIX::sigismember($set, POSIX::SIGHUP()), '01', 'sigfillset and sigdelset');
    dies_like(sub { POSIX::sigaddset(1, 2) }, qr/^POSIX::SigSet::addset: sigset is not of type POSIX::SigSet/,
              'sigaddset wants a set');
}
is(POSIX::alarm(0), 0, 'alarm');
is(POSIX::sleep(0), 0, 'sleep gives the seconds left');
is(POSIX::wait(), -1, 'wait without children');
my $child = POSIX::fork();
POSIX::_exit(3) if defined $child && $child == 0;
ok(POSIX::waitpid($child, 0) == $child && POSIX::WEXITSTATUS($?) == 3, 'fork and waitpid');
is(POSIX::system('true; exit 4') >> 8, 4, 'system');

my $termios = POSIX::Termios->new;
ok(POSIX::cfsetospeed($termios, POSIX::B9600()) && POSIX::cfgetospeed($termios) == POSIX::B9600(), 'cfsetospeed and cfgetospeed');
ok(POSIX::cfsetispeed($termios, POSIX::B2400()) && POSIX::cfgetispeed($termios) == POSIX::B2400(), 'cfsetispeed and cfgetispeed');
open my $null, '<', '/dev/null' or die;
ok(!defined POSIX::tcgetattr(fileno($null), $termios) && $! == POSIX::ENOTTY(), 'tcgetattr of no terminal');
ok(!defined POSIX::tcsetattr(fileno($null), POSIX::TCSANOW(), $termios), 'tcsetattr of no terminal');
ok(abs(POSIX::time() - time) <= 1, 'time');
is(POSIX::getenv('PATH'), $ENV{PATH}, 'getenv');

done_testing();
