# Time::Finetick sleeps cut short by a signal: a repeating real-time timer
# of one millisecond interrupts them, and each reports the time it slept,
# less than it was asked for.  No result is compared with a duration.
use strict;
use Checks;
use Time::Finetick qw(setitimer getitimer nanosleep clock_nanosleep usleep ITIMER_REAL CLOCK_MONOTONIC);

my $alarms = 0;
$SIG{ALRM} = sub { ++$alarms };
# The timer repeats, so a signal that comes before a sleep starts is
# followed by another one.
setitimer(ITIMER_REAL, 0.001, 0.001);

my $before = $alarms;
my $slept = Time::Finetick::sleep();
ok($alarms > $before, 'sleep() with no argument returns once a signal has come');
ok($slept >= 0 && $slept < 100, 'and gives the seconds it waited');

$before = $alarms;
$slept = nanosleep(100e9);
ok($alarms > $before, 'a signal interrupts nanosleep');
# A signal may come as the sleep begins, so none of it may have passed yet.
ok($slept >= 0 && $slept < 100e9, 'which gives the nanoseconds actually slept');

$slept = clock_nanosleep(CLOCK_MONOTONIC, 100e9);
ok($slept >= 0 && $slept < 100e9, 'so does clock_nanosleep');

$slept = usleep(100e6);
ok($slept >= 0 && $slept < 100e6, 'usleep gives the microseconds elapsed');

$slept = Time::Finetick::sleep(100.5);
ok($slept >= 0 && $slept < 100.5, 'sleep(seconds) gives the seconds elapsed');

setitimer(ITIMER_REAL, 0);
ok(join(',', getitimer(ITIMER_REAL)) eq '0,0', 'the timer is disarmed');

done_testing();
