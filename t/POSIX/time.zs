# The time functions in a zone at UTC and in one with daylight saving.
# References: python3's time and calendar modules under the same TZ.
use strict;
use warnings;
use Checks;
use POSIX ();

sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

$ENV{TZ} = 'UTC';
POSIX::tzset();
is(join(',', POSIX::tzname()), 'UTC,UTC', 'tzname after tzset in UTC');

# mktime: the library normalises and reads the local zone.
is(POSIX::mktime(0, 0, 0, 1, 0, 70), '0 but true', 'mktime of the epoch is "0 but true"');
my @dates = ([0, 0, 0, 32, 0, 100], [59, 59, 23, 31, 11, 99], [0, 0, 0, 29, 1, 124], [-1, 0, 0, 1, 0, 70],
             [0, 0, 12, 0, 2, 101], [0, 0, 0, 1, 0, 2000]);
my @want = split /\n/, python(<<'PY', map { @$_ } @dates);
import calendar, sys
a = list(map(int, sys.argv[1:]))
for i in range(0, len(a), 6):
    s, mi, h, d, mo, y = a[i:i + 6]
    print(calendar.timegm((1900 + y, mo + 1, 1, h, mi, s, 0, 0, 0)) + (d - 1) * 86400)
PY
for my $i (0 .. $#dates) {
    my $got = POSIX::mktime(@{ $dates[$i] });
    # -1 is the library's failure value, so a time one second before the
    # epoch comes back as undef.
    is(defined $got ? $got : -1, $want[$i], "mktime(@{ $dates[$i] })");
}

# strftime normalises the fields with the interpreter's own calendar.
my @formats = ('%Y-%m-%d %H:%M:%S', '%a %A %b %B %j %U %w', '%y %e %I %p %M', '%%%n%t|', '%D %T %C %G %V %u');
my @times = (0, 949363200, 951782400 - 1, 1234567890, 4102444800);
my @python = split /\n/, python(<<'PY', scalar(@formats), @formats, @times);
import sys, time
n = int(sys.argv[1])
formats, times = sys.argv[2:2 + n], sys.argv[2 + n:]
for t in times:
    for f in formats:
        print(time.strftime(f, time.gmtime(int(t))).replace('\n', '\\n').replace('\t', '\\t'))
PY
for my $t (@times) {
    my @tm = gmtime $t;
    for my $format (@formats) {
        my $got = POSIX::strftime($format, @tm[0 .. 5]);
        $got =~ s/\n/\\n/g;
        $got =~ s/\t/\\t/g;
        is($got, shift @python, "strftime('$format') at $t with the week and year days computed");
    }
}
is(POSIX::strftime('%Y-%m-%d', 0, 0, 0, 32, 0, 100), '2000-02-01', 'out-of-range fields are carried');
is(POSIX::strftime('%H:%M:%S', 3725, 0, 0, 1, 0, 100), '01:02:05', 'seconds carry into minutes and hours');
is(POSIX::strftime('%a %j', 0, 0, 0, 1, 0, 100), 'Sat 001', '1 January 2000 was a Saturday');
is(POSIX::strftime('%a', 0, 0, 0, 1, 0, 100, 3), 'Wed', 'a week day given in range is kept');
is(POSIX::strftime('', 0, 0, 0, 1, 0, 100), '', 'an empty format');
my $wide = POSIX::strftime("%Y \x{263a}", 0, 0, 0, 1, 0, 100);
ok(utf8::is_utf8($wide) && $wide eq "2000 \x{263a}", 'a UTF-8 format gives a UTF-8 result');
is(length(POSIX::strftime('%Y' x 500, 0, 0, 0, 1, 0, 100)), 2000, 'a long result grows the buffer');

# asctime and ctime: the library's text, fields as passed.
is(POSIX::asctime(0, 0, 0, 1, 0, 70, 4), python('import time; print(time.asctime(time.gmtime(0)))'),
   'asctime of the epoch');
is(POSIX::asctime(0, 0, 0, 1, 0, 70), "Sun Jan  1 00:00:00 1970\n", 'asctime uses the week day given, 0 by default');
is(POSIX::ctime(1234567890), python('import time; print(time.ctime(1234567890))'), 'ctime');
is(POSIX::ctime(-86400), python('import time; print(time.ctime(-86400))'), 'ctime before the epoch');
ok(!defined POSIX::ctime(1e300), 'ctime of a time beyond any year is undef');

# The clocks.
my @times_result = POSIX::times();
is(scalar(@times_result), 5, 'times gives five values');
ok(!grep({ $_ < 0 } @times_result[1 .. 4]), '... user and system times are not negative');
ok(POSIX::clock() >= 0, 'clock');
is(POSIX::difftime(10, 3.9), 7, 'difftime truncates its times to seconds');
is(POSIX::difftime(0, 2**40), -(2**40), 'difftime of 64-bit times');

# A zone with daylight saving: mktime and tzname follow it.
$ENV{TZ} = 'EST5EDT,M3.2.0,M11.1.0';
POSIX::tzset();
is(join(',', POSIX::tzname()), 'EST,EDT', 'tzname gives the two names');
my $summer = python('import time; print(int(time.mktime((2020, 7, 1, 12, 0, 0, 0, 0, -1))))', );
$summer =~ s/\n//;
is(POSIX::mktime(0, 0, 12, 1, 6, 120), $summer, 'mktime in summer time, as python3 has it');
is(POSIX::mktime(0, 0, 12, 1, 0, 120) - POSIX::mktime(0, 0, 12, 1, 0, 120, 0, 0, 0), 0,
   'mktime in winter with isdst 0 or -1');
$ENV{TZ} = 'UTC';
POSIX::tzset();

done_testing();
