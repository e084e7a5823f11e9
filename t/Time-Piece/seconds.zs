# Time::Seconds and the operators of Time::Piece: the exported constants,
# the conversions and pretty form of a span, comparison, subtraction and
# addition of objects and seconds.  Spans and pretty forms are worked out by
# python3 from the units' definitions.
use strict;
use warnings;
use Checks;
use Time::Piece;
use Time::Seconds;

$ENV{TZ} = 'UTC';
Time::Piece::_tzset();

sub croaks {
    my ($code, $pattern, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && scalar($@ =~ $pattern), $what) or print "# got: ", $ok ? $@ : "no croak\n";
}
sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

# The constants: a day of 86400 seconds, a year of 365.25 days, a month of
# a twelfth of the tropical year (365.2422 days), a financial month of 30.
my $constants = python('print(60, 3600, 86400, 7 * 86400, round(365.2422 * 86400 / 12), int(365.25 * 86400), '
                       . '30 * 86400, 366 * 86400, 365 * 86400)');
chomp $constants;
is(join(' ', ONE_MINUTE, ONE_HOUR, ONE_DAY, ONE_WEEK, ONE_MONTH, ONE_YEAR, ONE_FINANCIAL_MONTH, LEAP_YEAR,
        NON_LEAP_YEAR), $constants, 'the constants are exported with their values');

# Conversions and the pretty form of spans.
my @spans = (0, 1, 59, 60, 61, 3599, 3600, 3661, 86399, 86400, 90061, 172800 + 7200 + 5, 2629744, 31557600,
             -90061, -1);
my @want = split /\n/, python(<<'PY', @spans);
import sys
def counted(k, unit):
    return '%d %s%s' % (k, unit, '' if k == 1 else 's')
for s in map(int, sys.argv[1:]):
    left = abs(s)
    parts = []
    for size, unit in ((86400, 'day'), (3600, 'hour'), (60, 'minute')):
        if left >= size or parts:
            parts.append(counted(left // size, unit))
            left %= size
    parts.append(counted(left, 'second'))
    pretty = ('minus ' if s < 0 else '') + ', '.join(parts)
    print('%d %.6f %.6f %.6f %.6f %.6f %.6f|%s' % (s, s / 60, s / 3600, s / 86400, s / 604800, s / 2629744,
                                                    s / 31557600, pretty))
PY
for my $i (0 .. $#spans) {
    my $span = Time::Seconds->new($spans[$i]);
    my ($units, $pretty) = split /\|/, $want[$i];
    is(sprintf('%d %.6f %.6f %.6f %.6f %.6f %.6f', $span->seconds, $span->minutes, $span->hours, $span->days,
               $span->weeks, $span->months, $span->years), $units, "the units of $spans[$i] seconds");
    is($span->pretty, $pretty, "the pretty form of $spans[$i] seconds");
}
my $span = Time::Seconds->new(90);
is("$span " . ($span + 0) . ' ' . ($span * 2), '90 90 180', 'a span stringifies and numifies to its seconds');
ok(ref($span + 30) eq 'Time::Seconds' && $span + 30 == 120 && ref(ONE_HOUR - $span) eq 'Time::Seconds'
   && ONE_HOUR - $span == 3510, 'adding or subtracting seconds gives a span');
my $copy = $span;
$copy += 10;
is("$span $copy", '90 100', '+= changes the copy only');
$copy -= ONE_MINUTE;
is($copy, 40, '-= too');
ok($span > 60 && $span < ONE_HOUR && $span == 90, 'spans compare with numbers');
is(Time::Seconds->new->seconds, 0, 'a new span is 0 by default');

# Differences of objects.
my ($early, $late) = (scalar gmtime(951827696), scalar gmtime(1262694896));
my $diff = $late - $early;
ok(ref $diff eq 'Time::Seconds', 'object minus object is a Time::Seconds');
is($diff->seconds, 1262694896 - 951827696, 'of the seconds between them');
is(python('import datetime; print((datetime.datetime(2010, 1, 5, 12, 34, 56) - datetime.datetime(2000, 2, 29, 12, 34, 56)).days)'),
   $diff->days . "\n", 'in days as python3 has them');
is(($early - $late)->seconds, 951827696 - 1262694896, 'and negative the other way');
is(localtime(100) - gmtime(40), 60, 'local and UTC objects subtract by their times');

# Adding and subtracting seconds.
my $t = gmtime(100);
my $next = $t + ONE_DAY;
ok(ref $next eq 'Time::Piece' && $next->epoch == 86500 && $t->epoch == 100, 'adding a span gives a new object');
is(($t + 20)->epoch . ' ' . ($t - 20)->epoch . ' ' . (20 + $t)->epoch, '120 80 120', 'adding and subtracting numbers');
is(($t - Time::Seconds->new(100))->epoch, 0, 'subtracting a span');
my $moving = gmtime(0);
$moving += ONE_HOUR;
$moving -= 60;
is($moving->epoch, 3540, '+= and -= move an object');
croaks(sub { $t + $t }, qr/^Can't add two Time::Piece objects at seconds\.zs line /, 'adding two objects croaks');
croaks(sub { 1000 - $t }, qr/^Can't subtract a Time::Piece object from a number at seconds\.zs line /,
       'subtracting an object from a number croaks');

# Comparison against objects and epoch numbers.
ok($early < $late && $late > $early && $early <= $early && $early == gmtime(951827696) && $early != $late,
   'objects compare by their times');
is(join(' ', $early <=> $late, $late <=> $early, $early <=> 951827696, 951827696 <=> $late, $late <=> 0),
   '-1 1 0 -1 1', '<=> against objects and numbers, either way round');
is(join(' ', $early cmp $late, $late cmp $early, $early cmp 951827696, 2000000000 cmp $late),
   '-1 1 0 1', 'cmp against objects and numbers, by time');
ok($early eq gmtime(951827696) && $early ne $late && $early lt $late, 'eq, ne and lt by time');
is(join(' ', map { $_->epoch } sort { $a <=> $b } map { scalar gmtime($_) } 5, -3, 1000, 0), '-3 0 5 1000',
   'objects sort by time');
is(join(' ', map { $_->epoch } sort { $a cmp $b } map { scalar gmtime($_) } 86400 * 3, 86400, 86400 * 2),
   '86400 172800 259200', 'also with cmp, though their names do not sort so');
ok(($early cmp 'Tue Feb 29 12:34:56 2000') == 0, 'cmp against other text compares the ctime form');

# add_months and add_years on the last days of months, against python3.
my @dates = ([951827696, 1], [951827696, 12], [951827696, -12], [949322096, 1], [949322096, -2], [949322096, 13],
             [949322096, -25], [951827696, 48]);
my @moved = split /\n/, python(<<'PY', map { @$_ } @dates);
import calendar, datetime, sys
v = list(map(int, sys.argv[1:]))
for i in range(0, len(v), 2):
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=v[i])
    y, m = divmod(t.month - 1 + v[i + 1], 12)
    d = datetime.datetime(t.year + y, m + 1, 1, t.hour, t.minute, t.second) + datetime.timedelta(days=t.day - 1)
    print(calendar.timegm(d.timetuple()))
PY
for my $i (0 .. $#dates) {
    my ($e, $months) = @{ $dates[$i] };
    my $moved = gmtime($e)->add_months($months);
    is($moved->epoch, $moved[$i], "add_months($months) of " . gmtime($e)->ymd);
}
is(gmtime(951827696)->add_years(1)->ymd, gmtime(951827696)->add_months(12)->ymd, 'add_years is twelve months');

done_testing();
