# What the script-defined POSIX functions die and warn of, their native
# calls and core operators included, is reported at the caller's file and
# line, and loading the module under -w is quiet.
use strict;
use warnings;
use Checks;
use POSIX ();

my $here = __FILE__;
my $sigset = 'POSIX::SigSet::%s: sigset is not of type POSIX::SigSet';
my $termios = 'POSIX::Termios::%s: termios_ref is not of type POSIX::Termios';

# The call, the line it is on, the message without its place.
my @dies = (
    [sub { POSIX::sigaddset(5, 2) },          __LINE__, sprintf($sigset, 'addset')],
    [sub { POSIX::sigdelset(5, 2) },          __LINE__, sprintf($sigset, 'delset')],
    [sub { POSIX::sigemptyset(5) },           __LINE__, sprintf($sigset, 'emptyset')],
    [sub { POSIX::sigfillset('x') },          __LINE__, sprintf($sigset, 'fillset')],
    [sub { POSIX::sigismember({}, 2) },       __LINE__, sprintf($sigset, 'ismember')],
    [sub { POSIX::cfgetispeed(5) },           __LINE__, sprintf($termios, 'getispeed')],
    [sub { POSIX::cfgetospeed(5) },           __LINE__, sprintf($termios, 'getospeed')],
    [sub { POSIX::cfsetispeed(5, 9600) },     __LINE__, sprintf($termios, 'setispeed')],
    [sub { POSIX::cfsetospeed(5, 9600) },     __LINE__, sprintf($termios, 'setospeed')],
    [sub { POSIX::tcgetattr(0, 5) },          __LINE__, sprintf($termios, 'getattr')],
    [sub { POSIX::tcsetattr(0, 0, 5) },       __LINE__, sprintf($termios, 'setattr')],
    [sub { POSIX::raise('NOSUCH') },          __LINE__, 'Unrecognized signal name "NOSUCH"'],
    [sub { POSIX::kill('SIGNOSUCH', $$) },    __LINE__, 'Unrecognized signal name "NOSUCH"'],
    [sub { POSIX::fprintf('STDOUT', "x\n") }, __LINE__, q{Can't use string ("STDOUT") as a symbol ref while "strict refs" in use}],
    [sub { POSIX::fputs("x\n", 'STDOUT') },   __LINE__, q{Can't use string ("STDOUT") as a symbol ref while "strict refs" in use}],
    [sub { POSIX::assert(0) },                __LINE__, 'Assertion failed'],
    [sub { POSIX::tolower() },                __LINE__, 'Usage: POSIX::tolower(s)'],
    [sub { POSIX::setjmp() },                 __LINE__, 'Unimplemented: POSIX::setjmp() has no use in this language; use eval and die instead'],
);
for my $case (@dies) {
    my ($code, $line, $message) = @$case;
    my $ok = eval { $code->(); 1 };
    is($ok ? 'no error' : $@, "$message at $here line $line.\n", "$message: at the caller's line");
}

# A caller's __DIE__ hook sees the error once, in its new place.
{
    my @seen;
    local $SIG{__DIE__} = sub { push @seen, $_[0] };
    my $line = __LINE__ + 1;
    eval { POSIX::sigaddset(5, 2) };
    is(join('', @seen), sprintf($sigset, 'addset') . " at $here line $line.\n", 'the __DIE__ hook sees the moved error');
}

# Warnings about the caller's arguments, with -w in force.
my @warns = (
    [sub { POSIX::sigaddset(POSIX::SigSet->new, 'abc') }, __LINE__, 'Argument "abc" isn\'t numeric in subroutine entry'],
    [sub { POSIX::cfsetospeed(POSIX::Termios->new, '9600x') }, __LINE__, 'Argument "9600x" isn\'t numeric in subroutine entry'],
    [sub { POSIX::printf("%d", '3x') },       __LINE__, 'Argument "3x" isn\'t numeric in printf'],
    [sub { POSIX::sprintf('%d', '4y') },      __LINE__, 'Argument "4y" isn\'t numeric in sprintf'],
    [sub { POSIX::abs('5z') },                __LINE__, 'Argument "5z" isn\'t numeric in abs'],
    [sub { POSIX::strstr(undef, 'a') },       __LINE__, 'Use of uninitialized value in index'],
);
for my $case (@warns) {
    my ($code, $line, $message) = @$case;
    my @got;
    {
        local $^W = 1;
        local $SIG{__WARN__} = sub { push @got, $_[0] };
        local *STDOUT;
        open STDOUT, '>', '/dev/null' or die;
        $code->();
    }
    is(join('', @got), "$message at $here line $line.\n", "$message: at the caller's line");
}

# Warnings of the caller's own code inside a POSIX call (a signal handler)
# keep their place.
{
    my @got;
    local $SIG{__WARN__} = sub { push @got, $_[0] };
    my $line;
    local $SIG{USR1} = sub { $line = __LINE__; warn "in the handler\n"; warn "placed" };
    POSIX::raise(POSIX::SIGUSR1());
    is(join('', @got), "in the handler\nplaced at $here line $line.\n", "a handler's warnings are left as they are");
}

# Loading the module under -w warns of nothing.
my $out = `$^X -w -e 'use POSIX (); use POSIX; print "done\n"' 2>&1`;
is($out, "done\n", 'use POSIX () under -w is quiet');

done_testing();
