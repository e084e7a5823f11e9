# Time::Finetick: the time of day and the POSIX clocks against python3's
# time module, zero-length sleeps, the interval timers (armed far ahead and
# disarmed again, so nothing fires), and the croaks for negative times.
use strict;
use Checks;
use Time::Finetick qw(:all);

sub near { my ($got, $want, $slack, $what) = @_; ok(abs($got - $want) <= $slack, $what) or print "# got $got, want $want\n" }
sub croaks {
    my ($code, $pattern, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && scalar($@ =~ $pattern), $what) or print "# got: ", $ok ? $@ : "no croak\n";
}
sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }
sub show { join ', ', map { defined($_) ? "'$_'" : 'undef' } @_ }

# Clock values: python3 reads each clock between our two readings.
my %clock = (CLOCK_REALTIME => CLOCK_REALTIME, CLOCK_MONOTONIC => CLOCK_MONOTONIC);
for my $name (sort keys %clock) {
    my $before = clock_gettime($clock{$name});
    my $theirs = python('import time, sys; print(repr(time.clock_gettime(int(sys.argv[1]))))', $clock{$name});
    my $after = clock_gettime($clock{$name});
    ok($before <= $theirs + 0.01 && $theirs <= $after + 0.01, "clock_gettime($name) brackets python3's reading")
        or print "# $before $theirs $after\n";
}
my $default = clock_gettime();
my $realtime = clock_gettime(CLOCK_REALTIME);
ok($realtime - $default >= 0 && $realtime - $default < 0.1, 'clock_gettime() with no argument reads CLOCK_REALTIME');
my @res = split /\n/, python(<<'PY');
import time
for c in (time.CLOCK_REALTIME, time.CLOCK_MONOTONIC, time.CLOCK_PROCESS_CPUTIME_ID, time.CLOCK_THREAD_CPUTIME_ID):
    print(repr(time.clock_getres(c)))
PY
my @ids = (CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID);
for my $i (0 .. $#ids) {
    near(clock_getres($ids[$i]), $res[$i], 1e-12, "clock_getres($ids[$i]) is python3's $res[$i]");
}
is(clock_getres(), clock_getres(CLOCK_REALTIME), 'clock_getres() reads CLOCK_REALTIME');
is(clock_gettime(123456), -1, 'clock_gettime of a clock that does not exist is -1');
is(clock_getres(-99), -1, 'clock_getres of one is -1');
my $cpu = clock_gettime(CLOCK_PROCESS_CPUTIME_ID);
ok($cpu > 0 && $cpu < 60, 'the process clock counts this process');
my $ticks = clock();
ok($ticks >= 0 && $ticks < 60, 'clock() is processor seconds');

# The time of day.
my @pair = gettimeofday();
ok(@pair == 2 && $pair[0] =~ /^\d+$/ && $pair[1] =~ /^\d+$/ && $pair[1] < 1_000_000,
   'gettimeofday in list context is (seconds, microseconds)') or print "# got (@pair)\n";
my $one = gettimeofday();
ok($one >= $pair[0] && $one < $pair[0] + 1, 'in scalar context one number of seconds');
my $t = Time::Finetick::time();
my $python_now = python('import time; print(repr(time.time()))');
my $t2 = Time::Finetick::time();
ok($t <= $python_now + 0.01 && $python_now <= $t2 + 0.01, 'time() brackets python3 time.time()');
ok(int($t) != $t || int($t2) != $t2, 'time() has a fractional part');
{
    # The core time read between two of ours: whole seconds, at most one
    # behind (the core clock may be the coarser one), however long the
    # process waited in between.
    my ($first, $core, $last) = (Time::Finetick::time(), CORE::time(), Time::Finetick::time());
    ok($core >= int($first) - 1 && $core <= int($last), 'time() agrees with the core time')
        or print "# $first $core $last\n";
}

# Zero-length sleeps return at once.
is(nanosleep(0), 0, 'nanosleep(0) returns 0');
is(clock_nanosleep(CLOCK_MONOTONIC, 0), 0, 'clock_nanosleep(CLOCK_MONOTONIC, 0) returns 0');
is(clock_nanosleep(CLOCK_REALTIME, 1000, TIMER_ABSTIME), 1000, 'an absolute sleep until a past time returns at once');
is(clock_nanosleep(987654, 1000), 0, 'a sleep the system refuses slept no time');
my $slept = usleep(0);
ok($slept >= 0 && $slept < 1_000_000, 'usleep(0) gives the microseconds elapsed');
$slept = Time::Finetick::sleep(0);
ok($slept >= 0 && $slept < 1, 'sleep(0) gives the seconds elapsed');

# Interval timers: armed far ahead, read back, disarmed.  The kernel keeps
# the process-time timers in clock ticks, so their readings may be rounded up.
is(join(',', setitimer(ITIMER_VIRTUAL, 100, 50)), '0,0', 'setitimer on an idle timer returns the old (0, 0)');
my ($value, $interval) = getitimer(ITIMER_VIRTUAL);
ok($value > 99 && $value <= 100.1 && $interval >= 50 && $interval < 50.1, 'getitimer gives the value and the interval') or print "# ($value, $interval)\n";
my $left = getitimer(ITIMER_VIRTUAL);
ok($left > 99 && $left <= 100.1, 'in scalar context only the value');
($value, $interval) = setitimer(ITIMER_VIRTUAL, 0);
ok($value > 99 && $interval >= 50 && $interval < 50.1, 'setitimer(which, 0) disarms and returns what was left');
is(join(',', getitimer(ITIMER_VIRTUAL)), '0,0', 'the timer is idle again');
setitimer(ITIMER_PROF, 7.25, 0.5);
($value, $interval) = setitimer(ITIMER_PROF, 0);
ok($value > 7.1 && $value <= 7.3 && $interval >= 0.5 && $interval < 0.51, 'fractions of seconds survive the split into microseconds');
ok(!(my @none = getitimer(99)), 'getitimer of an unknown timer is an empty list');
ok(!(@none = setitimer(99, 1)), 'setitimer of one too');

is(ualarm(5_000_000), 0, 'ualarm sets the real-time timer and returns 0');
($value) = getitimer(ITIMER_REAL);
ok($value > 4.9 && $value <= 5, 'the real-time timer holds 5 seconds');
ualarm(3_000_000, 250_000);
($value, $interval) = getitimer(ITIMER_REAL);
ok($value > 2.9 && $value <= 3 && $interval == 0.25, 'ualarm with an interval');
is(ualarm(0), 0, 'ualarm(0) disarms');
is(join(',', getitimer(ITIMER_REAL)), '0,0', 'the real-time timer is idle');
is(Time::Finetick::alarm(3.5, 0.125), 0, 'alarm sets the timer in seconds and returns 0');
($value, $interval) = getitimer(ITIMER_REAL);
ok($value > 3.4 && $value <= 3.5 && $interval == 0.125, 'alarm with fractional seconds');
Time::Finetick::alarm(3000);
($value) = getitimer(ITIMER_REAL);
ok($value > 2999, 'alarm beyond 2147 seconds is kept whole, not wrapped');
ualarm(3_000_000_000);
($value) = getitimer(ITIMER_REAL);
ok($value > 2999, 'so is ualarm beyond 2**31 microseconds');
Time::Finetick::alarm(0);
is(join(',', getitimer(ITIMER_REAL)), '0,0', 'alarm(0) disarms');

# Negative (and not-a-number) times croak with the time shown.
my $nan = 9**9**9 / 9**9**9;
for my $case ([sub { usleep(-1) }, qr/^Time::Finetick::usleep\(-1\): negative time not invented yet /],
              [sub { nanosleep(-2.5) }, qr/^Time::Finetick::nanosleep\(-2\.5\): negative time not invented yet /],
              [sub { Time::Finetick::sleep(-1) }, qr/^Time::Finetick::sleep\(-1\): negative time not invented yet /],
              [sub { Time::Finetick::sleep($nan) }, qr/^Time::Finetick::sleep\(-?nan\): negative time not invented yet /i],
              [sub { ualarm(-1) }, qr/^Time::Finetick::ualarm\(-1, 0\): negative time not invented yet /],
              [sub { ualarm(1, -5) }, qr/^Time::Finetick::ualarm\(1, -5\): negative time not invented yet /],
              [sub { Time::Finetick::alarm(-0.5) }, qr/^Time::Finetick::alarm\(-0\.5, 0\): negative time not invented yet /],
              [sub { Time::Finetick::alarm(1, -1) }, qr/^Time::Finetick::alarm\(1, -1\): negative time not invented yet /],
              [sub { setitimer(ITIMER_REAL, -1) }, qr/^Time::Finetick::setitimer\(0, -1, 0\): negative time not invented yet /],
              [sub { setitimer(ITIMER_PROF, 1, -2) }, qr/^Time::Finetick::setitimer\(2, 1, -2\): negative time not invented yet /],
              [sub { clock_nanosleep(CLOCK_REALTIME, -3) }, qr/^Time::Finetick::clock_nanosleep\(\.\.\., -3\): negative time not invented yet /]) {
    my ($code, $pattern) = @$case;
    croaks($code, $pattern, "croak $pattern");
}
is(join(',', getitimer(ITIMER_REAL)), '0,0', 'no croak left a timer armed');

# Usage messages, one per parameter list.
for my $case (['usleep', 'useconds', 0], ['nanosleep', 'nsec', 2], ['ualarm', 'useconds, uinterval=0', 3],
              ['alarm', 'seconds, interval=0', 0], ['setitimer', 'which, seconds, interval = 0', 1],
              ['getitimer', 'which', 2], ['clock_gettime', 'clock_id = CLOCK_REALTIME', 2],
              ['clock_getres', 'clock_id = CLOCK_REALTIME', 3], ['clock_nanosleep', 'clock_id, nsec, flags = 0', 4],
              ['constant', 'sv', 0], ['gettimeofday', '', 1], ['time', '', 1], ['clock', '', 2]) {
    my ($sub, $params, $count) = @$case;
    no strict 'refs';
    croaks(sub { &{"Time::Finetick::$sub"}((1) x $count) }, qr/^Usage: Time::Finetick::\Q$sub($params)\E /, "usage of $sub");
}

# The constants: clocks and timers as python3's time and signal modules have them.
my %want = map { split / / } split /\n/, python(<<'PY');
import time, signal
for name in ('CLOCK_MONOTONIC', 'CLOCK_PROCESS_CPUTIME_ID', 'CLOCK_REALTIME', 'CLOCK_THREAD_CPUTIME_ID'):
    print(name, getattr(time, name))
for name in ('ITIMER_PROF', 'ITIMER_REAL', 'ITIMER_VIRTUAL'):
    print(name, getattr(signal, name))
PY
%want = (%want, CLOCKS_PER_SEC => 1000000, TIMER_ABSTIME => 1, d_finetick_stat => 4,
         map { ($_ => 1) } qw(d_usleep d_ualarm d_gettimeofday d_getitimer d_setitimer d_nanosleep
                              d_clock_gettime d_clock_getres d_clock_nanosleep d_clock));
for my $name (sort keys %want) {
    my @r = Time::Finetick::constant($name);
    ok(@r == 2 && !defined $r[0] && $r[1] == $want{$name}, "constant $name is (undef, $want{$name})")
        or print "# got (", show(@r), ")\n";
}
for my $name (qw(CLOCK_HIGHRES CLOCK_SOFTTIME CLOCK_TIMEOFDAY ITIMER_REALPROF)) {
    my @r = Time::Finetick::constant($name);
    ok(@r == 1 && $r[0] eq "Your vendor has not defined Time::Finetick macro $name, used", "$name is not defined here")
        or print "# got (", show(@r), ")\n";
}
for my $name ('CLOCK_REALTIMe', 'd_finetick', '', 'ITIMER_REAL_', 'clock_realtime') {
    my @r = Time::Finetick::constant($name);
    ok(@r == 1 && $r[0] eq "$name is not a valid Time::Finetick macro", "constant '$name' is not found")
        or print "# got (", show(@r), ")\n";
}
croaks(sub { CLOCK_SOFTTIME() }, qr/^Your vendor has not defined Time::Finetick macro CLOCK_SOFTTIME, used at /,
       'calling a constant this platform lacks');
is(ITIMER_REAL, 0, 'a constant of value 0 through its constant sub');

done_testing();
