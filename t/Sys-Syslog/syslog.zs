# Sys::Syslog: the constants against python3's syslog module, the mask
# helpers, the messages of constant, and logging without a daemon: with
# LOG_PERROR the C library copies each message to standard error, which the
# test sends to a file of its own.
use strict;
use Checks;
use Sys::Syslog qw(:standard :macros _PATH_LOG);

sub dies_like {
    my ($code, $want, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && index($@, $want) == 0, $what) or print "# got '$@'\n";
}

# Values from python3's syslog module on this platform.
for my $row (
    [LOG_EMERG => 0], [LOG_ALERT => 1], [LOG_CRIT => 2], [LOG_ERR => 3], [LOG_WARNING => 4],
    [LOG_NOTICE => 5], [LOG_INFO => 6], [LOG_DEBUG => 7],
    [LOG_KERN => 0], [LOG_USER => 8], [LOG_MAIL => 16], [LOG_DAEMON => 24], [LOG_AUTH => 32],
    [LOG_SYSLOG => 40], [LOG_LPR => 48], [LOG_NEWS => 56], [LOG_UUCP => 64], [LOG_CRON => 72],
    [LOG_AUTHPRIV => 80], [LOG_LOCAL0 => 128], [LOG_LOCAL1 => 136], [LOG_LOCAL2 => 144],
    [LOG_LOCAL3 => 152], [LOG_LOCAL4 => 160], [LOG_LOCAL5 => 168], [LOG_LOCAL6 => 176],
    [LOG_LOCAL7 => 184],
    [LOG_PID => 1], [LOG_CONS => 2], [LOG_ODELAY => 4], [LOG_NDELAY => 8], [LOG_NOWAIT => 16],
    [LOG_PERROR => 32],
) {
    my ($name, $want) = @$row;
    no strict 'refs';
    is(&{"Sys::Syslog::$name"}(), $want, "$name is $want");
}
# Values from this platform's <syslog.h>, and the names it lacks, which take
# the value of the facility they stand for.
for my $row (
    [LOG_FTP => 88], [LOG_FACMASK => 0x3f8], [LOG_PRIMASK => 7], [LOG_NFACILITIES => 24],
    [LOG_AUDIT => 104], [LOG_INSTALL => 8], [LOG_LAUNCHD => 24], [LOG_NETINFO => 24],
    [LOG_RAS => 32], [LOG_REMOTEAUTH => 32], [LOG_CONSOLE => 8], [LOG_NTP => 24],
    [LOG_SECURITY => 32], [LOG_LFMT => 8],
) {
    my ($name, $want) = @$row;
    no strict 'refs';
    is(&{"Sys::Syslog::$name"}(), $want, "$name is $want");
}
is(_PATH_LOG, '/dev/log', '_PATH_LOG is the socket of this platform');
ok(ref \$Sys::Syslog::{LOG_ERR} eq 'REF' || defined &Sys::Syslog::LOG_ERR, 'the constants are installed at boot');

# The mask helpers (python3's syslog.LOG_MASK and LOG_UPTO give the same).
for my $row (
    [LOG_MASK => 3, 8], [LOG_MASK => 0, 1], [LOG_MASK => 7, 128], [LOG_MASK => 31, -2147483648],
    [LOG_MASK => 32, 1], [LOG_MASK => -1, -2147483648],
    [LOG_UPTO => 3, 15], [LOG_UPTO => 7, 255], [LOG_UPTO => 0, 1], [LOG_UPTO => 31, 0],
) {
    my ($name, $arg, $want) = @$row;
    no strict 'refs';
    is(&{"Sys::Syslog::$name"}($arg), $want, "$name($arg) is $want");
}
# This platform's macros (glibc's <syslog.h>).
is(LOG_FAC(LOG_LOCAL3 | LOG_ERR), 19, 'LOG_FAC is the facility number');
is(LOG_PRI(LOG_LOCAL3 | LOG_ERR), 3, 'LOG_PRI is the priority');
is(LOG_MAKEPRI(LOG_LOCAL3, LOG_ERR), LOG_LOCAL3 | LOG_ERR, 'LOG_MAKEPRI joins them');

# constant explains names that are no constants.
for my $name ('LOG_FOO', 'log_err', '', "LOG_ERR\0x") {
    my @r = Sys::Syslog::constant($name);
    (my $shown = $name) =~ s/\0/\\0/g;
    ok(@r == 1 && $r[0] eq "$name is not a valid Sys::Syslog macro", "constant '$shown' is not valid")
        or print "# got (@r)\n";
}

# Logging through the C library, copied to standard error by LOG_PERROR.
my $log = "/tmp/sys-syslog-test-$$";
END { unlink $log if defined $log }
sub logged {
    my ($code) = @_;
    open my $saved, '>&', \*STDERR or die "dup: $!";
    open STDERR, '>', $log or die "open $log: $!";
    $code->();
    open STDERR, '>&', $saved or die "restore: $!";
    open my $fh, '<', $log or die;
    local $/;
    my $text = <$fh>;
    return defined $text ? $text : '';
}
is(logged(sub {
    Sys::Syslog::openlog_xs('ztest', LOG_PERROR, LOG_USER);
    Sys::Syslog::syslog_xs(LOG_INFO, 'a %s%n%d b');
    Sys::Syslog::closelog_xs();
}), "ztest: a %s%n%d b\n", 'syslog_xs logs a message with % signs literally');
is(logged(sub {
    openlog('ztest2', 'perror', 'local0');
    $! = 2;
    my $enoent = "$!";
    syslog('info', 'n=%d %s %m', 5, 'x');
    syslog(LOG_ERR, '100%% %s');
    closelog();
}), "ztest2: n=5 x " . do { local $! = 2; "$!" } . "\nztest2: 100%% %s\n",
   'syslog formats with its arguments, %m is $!; without arguments the text is kept');
is(logged(sub {
    my $ident = 'kept' . 'ident';
    Sys::Syslog::openlog_xs($ident, LOG_PERROR, LOG_USER);
    $ident = 'changed';
    Sys::Syslog::syslog_xs(LOG_INFO, 'one');
    Sys::Syslog::closelog_xs();
}), "keptident: one\n", 'the identity is a copy of its own');
is(logged(sub {
    Sys::Syslog::openlog_xs('masked', LOG_PERROR, LOG_USER);
    my $old = Sys::Syslog::setlogmask_xs(LOG_UPTO(LOG_ERR));
    Sys::Syslog::syslog_xs(LOG_INFO, 'hidden');
    Sys::Syslog::syslog_xs(LOG_ERR, 'shown');
    is(Sys::Syslog::setlogmask_xs($old), LOG_UPTO(LOG_ERR), 'setlogmask_xs returns the previous mask');
    Sys::Syslog::closelog_xs();
}), "masked: shown\n", 'the mask keeps out lower priorities');
ok(eval { Sys::Syslog::closelog_xs(); Sys::Syslog::closelog_xs(); 1 }, 'closelog_xs without openlog, twice, is harmless');
is(logged(sub {
    Sys::Syslog::openlog_xs('nul', LOG_PERROR, LOG_USER);
    Sys::Syslog::syslog_xs(LOG_DEBUG, "x\0y");
    Sys::Syslog::closelog_xs();
}), "nul: x\n", 'a message ends at a NUL byte');
dies_like(sub { syslog('nosuchlevel', 'x') }, 'syslog: invalid level/facility: nosuchlevel', 'an unknown level');
dies_like(sub { openlog('x', 'nosuch', 'user') }, 'openlog: invalid option: nosuch', 'an unknown option');

# Usage.
for my $row (
    [sub { Sys::Syslog::constant() }, 'Sys::Syslog::constant(sv)'],
    [sub { Sys::Syslog::LOG_FAC() }, 'Sys::Syslog::LOG_FAC(p)'],
    [sub { Sys::Syslog::LOG_PRI(1, 2) }, 'Sys::Syslog::LOG_PRI(p)'],
    [sub { Sys::Syslog::LOG_MAKEPRI(1) }, 'Sys::Syslog::LOG_MAKEPRI(fac, pri)'],
    [sub { Sys::Syslog::LOG_MASK() }, 'Sys::Syslog::LOG_MASK(pri)'],
    [sub { Sys::Syslog::LOG_UPTO() }, 'Sys::Syslog::LOG_UPTO(pri)'],
    [sub { Sys::Syslog::openlog_xs('a', 0) }, 'Sys::Syslog::openlog_xs(ident, option, facility)'],
    [sub { Sys::Syslog::syslog_xs(1) }, 'Sys::Syslog::syslog_xs(priority, message)'],
    [sub { Sys::Syslog::setlogmask_xs() }, 'Sys::Syslog::setlogmask_xs(mask)'],
    [sub { Sys::Syslog::closelog_xs(1) }, 'Sys::Syslog::closelog_xs()'],
) {
    my ($code, $usage) = @$row;
    dies_like($code, "Usage: $usage", "usage of $usage");
}

done_testing();
