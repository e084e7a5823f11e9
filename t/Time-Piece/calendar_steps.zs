# add_months and add_years onto a time of day that a change to daylight
# saving time skips, in zones west and east of UTC and with a half-hour
# change, and onto the hour repeated at its end; the steps the calendar
# cannot hold.  Expected times from python3's time.mktime with isdst -1
# (the C library's mktime) in the same zone.
use strict;
use warnings;
use Checks;
use Time::Piece;

sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

# Zone, the local start time (year, month, day, hour, minute), the method
# and its count.
my @steps = (
    ['America/New_York', 2021, 2, 14, 2, 30, 'add_months', 1],     # onto 2021-03-14 02:30, skipped
    ['America/New_York', 2020, 3, 14, 2, 45, 'add_years', 1],      # from summer time into the gap
    ['America/New_York', 2021, 4, 14, 2, 30, 'add_months', -1],    # backwards into the gap
    ['America/New_York', 2021, 3, 14, 1, 59, 'add_months', 0],     # the minute before it
    ['America/New_York', 2021, 10, 7, 1, 30, 'add_months', 1],     # onto the repeated hour
    ['America/St_Johns', 2021, 2, 14, 2, 10, 'add_months', 1],     # UTC-3:30
    ['America/Los_Angeles', 2019, 3, 10, 3, 0, 'add_years', 1],    # 2020-03-08 03:00, just past it
    ['America/Los_Angeles', 2020, 2, 8, 2, 0, 'add_months', 1],    # the first skipped minute
    ['Europe/Berlin', 2021, 2, 28, 2, 30, 'add_months', 1],        # east of UTC
    ['Europe/Berlin', 2021, 9, 30, 2, 30, 'add_months', 1],        # 2021-10-30, no change
    ['Australia/Lord_Howe', 2021, 9, 3, 2, 15, 'add_months', 1],   # a half-hour change
    ['Pacific/Apia', 2011, 11, 30, 12, 0, 'add_months', 1],        # a skipped day: 2011-12-30
);

my @want = split /\n/, python(<<'PY', map { @$_ } @steps);
import datetime, os, sys, time
args = sys.argv[1:]
for i in range(0, len(args), 8):
    zone, y, mo, d, h, mi, method, count = args[i:i + 8]
    os.environ['TZ'] = zone
    time.tzset()
    start = int(time.mktime((int(y), int(mo), int(d), int(h), int(mi), 0, 0, 0, -1)))
    t = time.localtime(start)
    months = int(count) * (12 if method == 'add_years' else 1)
    yy, m = divmod(t.tm_mon - 1 + months, 12)
    day = datetime.date(t.tm_year + yy, m + 1, 1) + datetime.timedelta(days=t.tm_mday - 1)
    end = int(time.mktime((day.year, day.month, day.day, t.tm_hour, t.tm_min, t.tm_sec, 0, 0, -1)))
    print(start, end, time.strftime('%Y-%m-%d %H:%M:%S %Z', time.localtime(end)))
PY

for my $i (0 .. $#steps) {
    my ($zone, @start) = @{$steps[$i]};
    my ($method, $count) = @start[5, 6];
    my ($start, $end, $text) = split / /, $want[$i], 3;
    $ENV{TZ} = $zone;
    Time::Piece::_tzset();
    my $t = localtime($start)->$method($count);
    is($t->epoch . ' ' . $t->strftime('%Y-%m-%d %H:%M:%S %Z'), "$end $text",
       "$zone: $method($count) from " . localtime($start)->strftime('%Y-%m-%d %H:%M %Z'));
}

# Years the calendar cannot hold (its count from 1900 must fit in 32 bits)
# are refused where the step is asked for; nothing wraps round.
$ENV{TZ} = 'UTC';
Time::Piece::_tzset();
my $t = gmtime(0);
for my $case ([add_years => 2**40], [add_years => 2**31], [add_years => -2**31 - 100],
              [add_months => 12 * 2**32], [add_months => 9**9**9], [add_years => -9**9**9]) {
    my ($method, $count) = @$case;
    my $line = __LINE__ + 1;
    my $ok = eval { $t->$method($count); 1 };
    ok(!$ok && $@ =~ /^Time::Piece: year -?\S+ is out of the calendar's range at \Q${\__FILE__}\E line $line\.$/,
       "$method($count) is refused at the caller's line") or print "# $@";
}
is($t->add_years(100)->year, 2070, 'a step the calendar holds still works');
is($t->add_years(-3000)->year, -1030, '... also one back before year 1');

done_testing();
