# Signal sets, sigaction with POSIX::SigAction hashes, and the signal mask.
# The kernel's own view of the process (/proc/self/status: SigBlk, SigIgn,
# SigCgt and ShdPnd, one bit per signal) is the reference for what the
# calls did.
use strict;
use warnings;
use Checks;
use POSIX qw(:signal_h);

sub dies_like {
    my ($code, $pattern, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && scalar($@ =~ $pattern), $what) or print "# error: $@";
}

# The kernel's signal sets of this process, as lists of signal numbers.
sub kernel_set {
    my ($field) = @_;
    open my $status, '<', "/proc/$$/status" or die "status: $!";
    while (<$status>) {
        next unless /^\Q$field\E:\s*([0-9a-f]+)/;
        my $hex = $1;
        my @signals;
        my @digits = reverse split //, $hex;
        for my $i (0 .. $#digits) {
            my $nibble = hex $digits[$i];
            for my $bit (0 .. 3) { push @signals, 4 * $i + $bit + 1 if $nibble & (1 << $bit) }
        }
        return "@signals";
    }
    die "no $field";
}
sub kernel_has { my ($field, $sig) = @_; return scalar grep { $_ == $sig } split ' ', kernel_set($field) }

# Sets: members as the C library keeps them.
my $set = POSIX::SigSet->new(SIGINT, SIGTERM);
is(join('', map { $set->ismember($_) } SIGINT, SIGTERM, SIGHUP), '110', 'new(INT, TERM) holds exactly those');
is($set->delset(SIGINT), '0 but true', 'delset');
is($set->ismember(SIGINT), 0, '... removes the signal');
is($set->addset(SIGHUP), '0 but true', 'addset');
is($set->fillset, '0 but true', 'fillset');
is($set->ismember(SIGUSR2) . $set->ismember(SIGRTMAX), '11', '... adds every signal');
is($set->emptyset, '0 but true', 'emptyset');
is($set->ismember(SIGTERM), 0, '... removes them all');
ok(!defined $set->addset(9999), 'addset of an invalid signal fails');
is($set->ismember(9999), -1, 'ismember of an invalid signal gives -1');
my $quiet = POSIX::SigSet->new(9999, SIGALRM);
is($quiet->ismember(SIGALRM), 1, 'new ignores an invalid signal and keeps the others');
# A number beyond 32 bits is no signal, never the signal its low bits name.
my $wide = 2**32 + SIGINT;
is(POSIX::SigSet->new($wide)->ismember(SIGINT), 0, 'new does not cut a wide number to a signal');
my $full = POSIX::SigSet->new(SIGINT);
ok(!defined $full->addset($wide) && !defined $full->delset($wide), 'addset and delset refuse it');
is($full->ismember(SIGINT) . '|' . $full->ismember($wide), '1|-1', '... leaving the set; ismember gives -1');

# sigprocmask against the kernel's blocked set.
my $blocked = kernel_set('SigBlk');
my $old = POSIX::SigSet->new;
is(sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGUSR1, SIGUSR2), $old), '0 but true', 'sigprocmask SIG_BLOCK');
ok(kernel_has('SigBlk', SIGUSR1) && kernel_has('SigBlk', SIGUSR2), 'the kernel blocks USR1 and USR2');
is($old->ismember(SIGUSR1), 0, 'the old mask did not hold USR1');
my $now = POSIX::SigSet->new;
sigprocmask(SIG_BLOCK, undef, $now);
is($now->ismember(SIGUSR1) . $now->ismember(SIGUSR2), '11', 'an undefined set only reads the mask');
sigprocmask(SIG_UNBLOCK, POSIX::SigSet->new(SIGUSR2));
ok(kernel_has('SigBlk', SIGUSR1) && !kernel_has('SigBlk', SIGUSR2), 'SIG_UNBLOCK');
sigprocmask(SIG_SETMASK, $old);
is(kernel_set('SigBlk'), $blocked, 'SIG_SETMASK puts the old mask back');
my $derived = bless POSIX::SigSet->new, 'Derived::Set';
@Derived::Set::ISA = ('POSIX::SigSet');
dies_like(sub { sigprocmask(SIG_BLOCK, $derived) }, qr/^sigset is not of type POSIX::SigSet at /,
          'sigprocmask wants exactly a POSIX::SigSet');
dies_like(sub { sigprocmask(SIG_BLOCK, undef, 'x') }, qr/^oldsigset is not of type POSIX::SigSet at /,
          'and the same for the old set');

# sigaction: the old action reports %SIG and the kernel's disposition.
my $info = {};
is(sigaction(SIGINT, undef, $info), '0 but true', 'sigaction with only an old-action hash');
is($info->{HANDLER}, 'DEFAULT', 'HANDLER is DEFAULT while $SIG{INT} is unset');
is(ref $info->{MASK}, 'POSIX::SigSet', 'MASK is a new set');
is($info->{ZOZO}, 0, 'ZOZO 0: no interpreter handler installed');
ok(defined $info->{FLAGS}, 'FLAGS are reported');
ok(!defined sigaction(SIGINT, undef), 'neither action nor old action gives undef');

# Installing: the handler runs, %SIG follows, the kernel catches.
my @caught;
my $action = POSIX::SigAction->new(sub { push @caught, $_[0] }, POSIX::SigSet->new(SIGUSR2), SA_RESTART);
is(sigaction(SIGUSR1, $action), '0 but true', 'install a code handler');
ok(kernel_has('SigCgt', SIGUSR1), 'the kernel now catches USR1');
is(ref $SIG{USR1}, 'CODE', '%SIG holds the handler');
kill 'USR1', $$;
is("@caught", 'USR1', 'the handler ran with the signal name');
my $back = {};
sigaction(SIGUSR1, undef, $back);
is($back->{MASK}->ismember(SIGUSR2), 1, 'the mask given is installed');
ok($back->{FLAGS} & SA_RESTART, 'and the flags');
is($back->{ZOZO}, 0, 'an action without ZOZO gets the immediate handler');
is(ref $back->{HANDLER}, 'CODE', 'HANDLER reports the code reference');
my $mask_object = $back->{MASK};
sigaction(SIGUSR1, undef, $back);
ok($back->{MASK} == $mask_object, 'an existing MASK object is filled in place');

$action->safe(1);
sigaction('USR1', $action);
sigaction('SIGUSR1', undef, $back);
is($back->{ZOZO}, 1, 'ZOZO selects the deferring handler; names with and without SIG');
kill 'USR1', $$;
is("@caught", 'USR1 USR1', 'the deferred handler ran');

# Strings: exact IGNORE and DEFAULT; anything else is a sub name.
sigaction(SIGUSR2, POSIX::SigAction->new('IGNORE'));
ok(kernel_has('SigIgn', SIGUSR2), 'IGNORE installs SIG_IGN');
is($SIG{USR2}, 'IGNORE', '... and %SIG says so');
sigaction(SIGUSR2, POSIX::SigAction->new('DEFAULT'));
ok(!kernel_has('SigIgn', SIGUSR2) && !kernel_has('SigCgt', SIGUSR2), 'DEFAULT installs SIG_DFL');
sigaction(SIGUSR2, POSIX::SigAction->new('ignore'));
ok(kernel_has('SigCgt', SIGUSR2), 'lower-case ignore is a sub name: the interpreter catches');
sigaction(SIGUSR2, POSIX::SigAction->new('DEFAULT'));
my $plain_mask = bless { HANDLER => 'IGNORE', MASK => $derived }, 'POSIX::SigAction';
sigaction(SIGUSR2, $plain_mask);
sigaction(SIGUSR2, undef, $back);
is(join('', map { $back->{MASK}->ismember($_) } 1 .. 31), '0' x 31, 'a MASK of another class installs an empty mask');
sigaction(SIGUSR2, POSIX::SigAction->new('DEFAULT'));

# Bad requests: refused before anything changes.
my $before_ignored = kernel_set('SigIgn');
my $before_caught = kernel_set('SigCgt');
my $before_blocked = kernel_set('SigBlk');
dies_like(sub { sigaction(-1, $action) }, qr/^Negative signals are not allowed at /, 'a negative signal');
dies_like(sub { sigaction(SIGINT, { HANDLER => 'IGNORE' }) }, qr/^action is not of type POSIX::SigAction at /,
          'an unblessed action');
dies_like(sub { sigaction(SIGINT, bless({}, 'POSIX::SigAction')) },
          qr/^Can't supply an action without a HANDLER at /, 'an action without HANDLER');
dies_like(sub { sigaction(SIGINT, $action, []) }, qr/^POSIX::sigaction: oldaction is not a hash reference at /,
          'an old action that is no hash');
is(kernel_set('SigBlk'), $before_blocked, 'the signal mask is restored after a croak');
{
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    ok(!defined sigaction('SIGFOO', $action), 'an unknown signal name gives undef');
    like_warning(\@warnings, qr/^No such signal: SIGSIGFOO at /, 'and warns with the prefix twice');
    @warnings = ();
    {
        no warnings;
        ok(!defined sigaction('FOO', $action), 'an unknown name without warnings');
        ok(!@warnings, '... warns nothing');
        # The number just past the last signal: its %SIG name is an alias of
        # another signal, which must stay untouched.
        ok(!defined sigaction(POSIX::SIGRTMAX() + 1, $action), 'a signal number past the last one');
        like_warning(\@warnings, qr/^No such signal: 65 at /, 'warns even with warnings off');
        ok(!defined sigaction(74, $action), 'a much larger number');
        @warnings = ();
        ok(!defined sigaction(2**32 + SIGINT, $action), 'a number beyond 32 bits');
        like_warning(\@warnings, qr/^No such signal: 4294967298 at /, '... is no signal, not SIGINT');
        ok(!eval { sigaction(-2**32 + SIGINT, $action); 1 } && $@ =~ /^Negative signals are not allowed/,
           'a negative one beyond 32 bits is negative');
    }
}
is(kernel_set('SigIgn') . '|' . kernel_set('SigCgt'), "$before_ignored|$before_caught",
   'no disposition changed');
ok(!defined $SIG{ABRT} && !defined $SIG{IOT}, '%SIG was not touched');

sub like_warning {
    my ($warnings, $pattern, $what) = @_;
    ok(@$warnings == 1 && scalar($warnings->[0] =~ $pattern), $what) or print "# warnings: @$warnings";
}

# Pending signals and sigsuspend.
sigaction(SIGUSR1, POSIX::SigAction->new(sub { push @caught, 'suspended' }));
sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGUSR1));
kill 'USR1', $$;
my $pending = POSIX::SigSet->new;
is(sigpending($pending), '0 but true', 'sigpending');
is($pending->ismember(SIGUSR1), 1, 'the blocked signal is pending');
ok(kernel_has('ShdPnd', SIGUSR1), '... as the kernel says');
ok(!defined sigsuspend(POSIX::SigSet->new), 'sigsuspend returns undef once a signal was caught');
is($! + 0, POSIX::EINTR(), '... with EINTR');
is($caught[-1], 'suspended', 'the handler ran');
ok(kernel_has('SigBlk', SIGUSR1), 'the mask is back after sigsuspend');
sigprocmask(SIG_SETMASK, $old);

done_testing();
