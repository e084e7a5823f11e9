# The POSIX module frame: argument counts and usage texts, object arguments,
# DESTROY, the shared status decoder, "0 but true", predeclared entries and
# the export tags of the script half.
use Checks;
sub POSIX::DBL_DIG;
sub POSIX::_POSIX_SAVED_IDS;
BEGIN { $POSIX::{FLT_RADIX} = '' }
use strict;
use warnings;
use POSIX qw(floor ceil strftime :sys_wait_h);

sub dies_like {
    my ($code, $pattern, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && scalar($@ =~ $pattern), $what) or print "# error: $@";
}

# A wrong number of arguments: "Usage: POSIX::name(parameters)".
my @usage = (
    [sub { POSIX::isalpha('a', 'b') },                 'POSIX::isalpha(charstring)'],
    [sub { POSIX::SigSet::addset(POSIX::SigSet->new) }, 'POSIX::SigSet::addset(sigset, sig)'],
    [sub { POSIX::localeconv(1) },                     'POSIX::localeconv()'],
    [sub { POSIX::ctermid(1, 2) },                     'POSIX::ctermid(s = 0)'],
    [sub { POSIX::sigaction(1) },                      'POSIX::sigaction(sig, optaction, oldaction = 0)'],
    [sub { POSIX::sigprocmask(1) },                    'POSIX::sigprocmask(how, sigset, oldsigset = 0)'],
    [sub { POSIX::Termios::setattr() },                'POSIX::Termios::setattr(termios_ref, fd = 0, optional_actions = 0)'],
    [sub { POSIX::Termios::setcc(1, 2) },              'POSIX::Termios::setcc(termios_ref, ccix, cc)'],
    [sub { POSIX::open() },                            'POSIX::open(filename, flags = O_RDONLY, mode = 0666)'],
    [sub { POSIX::setlocale() },                       'POSIX::setlocale(category, locale = 0)'],
    [sub { POSIX::WTERMSIG() },                        'POSIX::WTERMSIG(status)'],
    [sub { POSIX::frexp() },                           'POSIX::frexp(x)'],
    [sub { POSIX::lchown(1, 2) },                      'POSIX::lchown(uid, gid, path)'],
    [sub { POSIX::read(0, my $b) },                    'POSIX::read(fd, buffer, nbytes)'],
    [sub { POSIX::pipe(1) },                           'POSIX::pipe()'],
    [sub { POSIX::strtol() },                          'POSIX::strtol(str, base = 0)'],
    [sub { POSIX::mbstowcs(1, 2) },                    'POSIX::mbstowcs(s, pwcs, n)'],
    [sub { POSIX::mktime(1, 2, 3, 4, 5) },             'POSIX::mktime(sec, min, hour, mday, mon, year, wday = 0, yday = 0, isdst = -1)'],
    [sub { POSIX::strftime('%Y', 1, 2, 3, 4, 5) },     'POSIX::strftime(fmt, sec, min, hour, mday, mon, year, wday = -1, yday = -1, isdst = -1)'],
    [sub { POSIX::tzname(1) },                         'POSIX::tzname()'],
    [sub { POSIX::SigSet::DESTROY() },                 'POSIX::SigSet::DESTROY(sigset)'],
);
for my $row (@usage) {
    my ($code, $text) = @$row;
    dies_like($code, qr/^Usage: \Q$text\E at /, "usage $text");
}

# Object arguments: a wrong one croaks before any call.
my @objects = (
    [sub { POSIX::SigSet::addset(2, 3) }, 'POSIX::SigSet::addset: sigset is not of type POSIX::SigSet'],
    [sub { POSIX::SigSet::ismember(bless({}, 'Other'), 1) }, 'POSIX::SigSet::ismember: sigset is not of type POSIX::SigSet'],
    [sub { POSIX::sigsuspend('x') }, 'POSIX::sigsuspend: signal_mask is not of type POSIX::SigSet'],
    [sub { POSIX::sigpending(POSIX::Termios->new) }, 'POSIX::sigpending: sigset is not of type POSIX::SigSet'],
    [sub { POSIX::Termios::getcc(POSIX::SigSet->new, 1) }, 'POSIX::Termios::getcc: termios_ref is not of type POSIX::Termios'],
    [sub { POSIX::SigSet::DESTROY(42) }, 'POSIX::SigSet::DESTROY: sigset is not a reference'],
    [sub { POSIX::Termios::DESTROY('x') }, 'POSIX::Termios::DESTROY: termios_ref is not a reference'],
    [sub { POSIX::SigSet::DESTROY(\42) }, 'POSIX::SigSet::DESTROY: sigset is not of type POSIX::SigSet'],
    [sub { POSIX::Termios::DESTROY(POSIX::SigSet->new) }, 'POSIX::Termios::DESTROY: termios_ref is not of type POSIX::Termios'],
);
for my $row (@objects) {
    my ($code, $text) = @$row;
    dies_like($code, qr/^\Q$text\E at /, $text);
}

# Derived classes pass the object check; constructors bless into the base class.
{
    package My::Set; our @ISA = ('POSIX::SigSet');
    package My::Termios; our @ISA = ('POSIX::Termios');
}
my $derived = bless POSIX::SigSet->new(POSIX::SIGINT()), 'My::Set';
is($derived->addset(POSIX::SIGTERM()), '0 but true', 'a derived set works with addset');
is($derived->ismember(POSIX::SIGTERM()), 1, '... and ismember');
is(ref(My::Set->new), 'POSIX::SigSet', 'SigSet::new through a subclass blesses into POSIX::SigSet');
is(ref(My::Termios->new), 'POSIX::Termios', 'Termios::new through a subclass blesses into POSIX::Termios');

# DESTROY frees the record once: after an explicit DESTROY the object holds
# no record, so the methods refuse it and its own destruction frees nothing.
for my $class ('POSIX::SigSet', 'POSIX::Termios') {
    my $object = $class->new;
    $object->DESTROY;
    is(${$object}, 0, "$class: DESTROY clears the record address");
    ok(eval { $object->DESTROY; 1 } && ${$object} == 0, "$class: a second DESTROY lives and frees nothing")
        or print "# error: $@";
    my $method = $class eq 'POSIX::SigSet' ? 'emptyset' : 'getiflag';
    dies_like(sub { $object->$method }, qr/is not of type \Q$class\E/, "$class: a freed object is refused");
}

# One decoder under six names, told apart by the sub being called.
ok(\&POSIX::WEXITSTATUS != \&POSIX::WTERMSIG, 'WEXITSTATUS and WTERMSIG are distinct subs');
my @status = (
    # status, WEXITSTATUS, WIFEXITED, WIFSIGNALED, WIFSTOPPED, WSTOPSIG, WTERMSIG
    [0x0000, 0, 1, 0, 0, 0, 0],
    [0x0100, 1, 1, 0, 0, 1, 0],
    [0xFF00, 255, 1, 0, 0, 255, 0],
    [0x0009, 0, 0, 1, 0, 0, 9],
    [0x0089, 0, 0, 1, 0, 0, 9],
    [0x137F, 0x13, 0, 0, 1, 19, 0x7F],
    [0x007F, 0, 0, 1, 0, 0, 0x7F],
    [-1, 255, 0, 0, 0, 255, 0x7F],
);
for my $row (@status) {
    my ($status, @want) = @$row;
    my @got = (WEXITSTATUS($status), WIFEXITED($status), WIFSIGNALED($status),
               WIFSTOPPED($status), WSTOPSIG($status), WTERMSIG($status));
    is("@got", "@want", sprintf('status 0x%X decodes', $status));
}
# A real child's status, as the system made it.
system('sh', '-c', 'exit 3');
is(WIFEXITED($?) . WEXITSTATUS($?), '13', 'a child that exited with 3');
system('sh', '-c', 'kill -9 $$');
is(WIFSIGNALED($?) . ':' . WTERMSIG($?), '1:9', 'a child killed by signal 9');

# "0 but true": true, 0 in arithmetic, no warning.
{
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    my $set = POSIX::SigSet->new;
    my $result = $set->addset(POSIX::SIGINT());
    ok($result && $result == 0 && $result + 1 == 1, '"0 but true" is true and 0');
    is(length($result), 10, 'it is the 10-byte string');
    ok(!@warnings, 'and numeric use of it does not warn') or print "# @warnings";
}

# Entries that existed before the module loaded: real constant subs.
is(POSIX::DBL_DIG(), 15, 'a predeclared number constant returns its value');
is(prototype('POSIX::DBL_DIG'), '', '... as a constant sub');
is(POSIX::_POSIX_SAVED_IDS(), 1, 'a predeclared feature name returns the true value');
is(POSIX::FLT_RADIX(), 2, 'a constant over a declaration string');

# The imports asked for, and the tags of the script half.
is(floor(-2.5) . ' ' . ceil(-2.5), '-3 -2', 'floor and ceil imported');
is(strftime('%Y-%m-%d', 0, 0, 0, 32, 0, 100), '2000-02-01', 'strftime imported');
is(WNOHANG(), 1, ':sys_wait_h brings WNOHANG');
{
    package Everything;
    POSIX->import;
    main::ok(defined &Everything::EINTR && defined &Everything::sigaction && defined &Everything::tcflush,
             'the default export list has constants and functions');
    main::ok(!defined &Everything::open && !defined &Everything::read && !defined &Everything::times,
             'functions named like operators are not exported by default');
    package Some;
    POSIX->import(qw(:termios_h :signal_h :fcntl_h read));
    main::ok(defined &Some::TCSANOW && defined &Some::SIGINT && defined &Some::sigprocmask
             && defined &Some::O_CREAT && defined &Some::read, 'tags and names on request');
    main::is(Some::O_CREAT(), 64, ':fcntl_h carries the open flags');
}
dies_like(sub { POSIX->import(':no_such_h') }, qr/no_such_h/, 'an unknown tag is refused');

# POSIX::SigAction objects for sigaction.
my $action = POSIX::SigAction->new('IGNORE', POSIX::SigSet->new, POSIX::SA_RESTART());
is(ref $action, 'POSIX::SigAction', 'SigAction->new');
is($action->handler . ' ' . $action->flags, 'IGNORE ' . POSIX::SA_RESTART(), 'its handler and flags');
$action->handler('DEFAULT');
is($action->{HANDLER}, 'DEFAULT', 'the handler can be changed');
$action->safe(1);
is($action->{ZOZO}, 1, 'safe() asks for deferred delivery');

done_testing();
