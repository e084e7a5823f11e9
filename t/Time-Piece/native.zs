# Time::Piece's native half: calendar normalisation (_mini_mktime) against
# python3's calendar.timegm and time.gmtime, formatting (_strftime) against
# python3's time.strftime, parsing (_strptime) against time.strptime, all in
# UTC, and the diagnostics.
use strict;
use warnings;
use Checks;
use Time::Piece ();

$ENV{TZ} = 'UTC';
Time::Piece::_tzset();

sub croaks {
    my ($code, $pattern, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && scalar($@ =~ $pattern), $what) or print "# got: ", $ok ? $@ : "no croak\n";
}
sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

# Calls with list arguments go past the prototypes with &.
# Normalisation: (sec, min, hour, mday, mon, year) cases whose month is in
# range and whose day does not leave the day of the year in charge; python3
# adds the fields linearly to the first of the month.
my @cases = (
    [0, 0, 0, 31, 1, 100], [0, 0, 0, 29, 1, 100], [0, 0, 0, 29, 1, 0], [0, 0, 0, 29, 1, 104],
    [-1, 0, 0, 1, 0, 70], [61, 0, 0, 1, 0, 70], [59, 59, 23, 31, 11, 99], [0, 0, 24, 31, 11, 99],
    [0, 0, 0, 366, 0, 100], [0, 0, 0, 0, 3, 110], [0, -1, 0, 1, 2, 100], [0, 0, -25, 1, 2, 100],
    [86400 * 365, 0, 0, 1, 0, 70], [-86400, 0, 0, 1, 0, 70], [0, 90, 0, 15, 6, 121], [3599, 59, 23, 28, 1, 123],
    [0, 0, 0, 1, 0, 1], [12345678, 0, 0, 1, 5, 200], [0, 0, 0, 60, 1, 96], [0, 0, 0, -10, 4, 80],
    [-86401, 0, 0, 1, 0, 100], [0, 0, 0, 31, 11, 8099],
);
my @want = split /\n/, python(<<'PY', map { @$_ } @cases);
import calendar, sys, time
v = list(map(int, sys.argv[1:]))
for i in range(0, len(v), 6):
    sec, mn, hour, mday, mon, year = v[i:i + 6]
    t = calendar.timegm((1900 + year, mon + 1, 1, 0, 0, 0)) + (mday - 1) * 86400 + hour * 3600 + mn * 60 + sec
    g = time.gmtime(t)
    print(g.tm_sec, g.tm_min, g.tm_hour, g.tm_mday, g.tm_mon - 1, g.tm_year - 1900, (g.tm_wday + 1) % 7, g.tm_yday - 1, 0, 0, 0)
PY
for my $i (0 .. $#cases) {
    my $got = join ' ', &Time::Piece::_mini_mktime(@{ $cases[$i] });
    is($got, $want[$i], "_mini_mktime(@{ $cases[$i] }) as python3 has it");
}

# Months outside 0 to 11 carry whole years into the year first.
my @months = ([1, 12, 100], [29, 13, 99], [1, 14, 100], [31, 25, 100], [15, -1, 100], [1, -13, 100], [28, -35, 121]);
my @month_want = split /\n/, python(<<'PY', map { @$_ } @months);
import datetime, sys
v = list(map(int, sys.argv[1:]))
for i in range(0, len(v), 3):
    mday, mon, year = v[i:i + 3]
    y, m = divmod(mon, 12)
    d = datetime.date(1900 + year + y, m + 1, 1) + datetime.timedelta(days=mday - 1)
    print(d.day, d.month - 1, d.year - 1900, d.isoweekday() % 7, d.timetuple().tm_yday - 1)
PY
for my $i (0 .. $#months) {
    my ($mday, $mon, $year) = @{ $months[$i] };
    is(join(' ', (Time::Piece::_mini_mktime(0, 0, 0, $mday, $mon, $year))[3 .. 7]), $month_want[$i],
       "_mini_mktime with day $mday of month $mon of year $year");
}

# The rules of the normalisation itself.
is(join(' ', (Time::Piece::_mini_mktime(0, 0, 0, 31, 1, 100))[3 .. 7]), '2 2 100 4 61',
   '31 February 2000 is Thursday 2 March, day 61');
is(join(' ', (Time::Piece::_mini_mktime(0, 0, 0, 29, 1, 0))[3, 4]), '1 2', '29 February 1900 is 1 March');
is(join(' ', Time::Piece::_mini_mktime(0, 0, 0, 0, 0, 70)), '0 0 0 1 0 70 4 0 0 0 0',
   'with mday 0 and mon 0 the day of the year (0) is in charge: 1 January');
is(join(' ', (Time::Piece::_mini_mktime(0, 0, 0, -5, 0, 70))[3 .. 5]), '1 0 70', 'so it is for a negative mday');
is(join(' ', (Time::Piece::_mini_mktime(60, 59, 23, 31, 11, 98))[0 .. 5]), '60 59 23 31 11 98',
   'second 60 is kept as a leap second');
is(join(' ', (Time::Piece::_mini_mktime(61, 59, 23, 31, 11, 98))[0 .. 5]), '1 0 0 1 0 99',
   'second 61 is carried into the minutes');
is(join(' ', (Time::Piece::_mini_mktime(-1, 0, 0, 1, 0, 100))[0 .. 5]), '59 59 23 31 11 99',
   'second -1 at midnight is 23:59:59 the day before');
is((Time::Piece::_mini_mktime(0, 0, 0, 1, 0, -1899))[6], 1, '1 January of year 1 is a Monday');
my @early = map { (Time::Piece::_mini_mktime(0, 0, 0, 1, 0, $_))[6] } -1901, -1950, -2500;
ok(!grep({ $_ < 0 || $_ > 6 } @early), 'years before year 1 still give a weekday from 0 to 6') or print "# @early\n";
my $count = () = Time::Piece::_mini_mktime(0, 0, 0, 1, 0, 70);
is($count, 11, 'eleven values');
my @big = Time::Piece::_mini_mktime(2**31 - 1, 2**31 - 1, 2**31 - 1, 2**31 - 1, 11, 2**31 - 1);
is(scalar(@big), 11, 'fields at the limit of their range do not break the arithmetic');

# Formatting: the fields are normalised first, whatever wday and yday say.
my @formats = ('%Y-%m-%d %H:%M:%S', '%a %A %b %B', '%j %U %W %u %w', '%e|%C|%y|%G|%V|%g', '%D %T %R %%',
               '%c', '%x %X', '%I %p %M', 'no conversions', '%Y' x 100, '%n%t');
my @times = ([56, 34, 12, 5, 0, 110], [0, 0, 0, 29, 1, 100], [59, 59, 23, 31, 11, 99], [0, 0, 0, 32, 0, 121]);
my @strf = split /\n/, python(<<'PY', join("\x01", @formats), map { @$_ } @times);
import calendar, sys, time
formats = sys.argv[1].split('\x01')
v = list(map(int, sys.argv[2:]))
for i in range(0, len(v), 6):
    sec, mn, hour, mday, mon, year = v[i:i + 6]
    t = calendar.timegm((1900 + year, mon + 1, 1, 0, 0, 0)) + (mday - 1) * 86400 + hour * 3600 + mn * 60 + sec
    for f in formats:
        print(time.strftime(f, time.gmtime(t)).replace('\n', '\\n').replace('\t', '\\t'))
PY
my $row = 0;
for my $time (@times) {
    for my $format (@formats) {
        my $got = &Time::Piece::_strftime($format, @$time, 3, 300, 0);
        $got =~ s/\n/\\n/g;
        $got =~ s/\t/\\t/g;
        my $label = length $format > 20 ? substr($format, 0, 20) . '...' : $format;
        is($got, $strf[$row++], "_strftime('$label') of (@$time) as python3 has it");
    }
}
is(length Time::Piece::_strftime('%Y' x 100, 0, 0, 0, 1, 0, 70), 400, 'a text longer than 127 bytes formats completely');
is(Time::Piece::_strftime('', 0, 0, 0, 1, 0, 70), '', 'the empty format gives the empty string');
is(Time::Piece::_strftime('%A', 0, 0, 0, 1, 0, 70, 0, 0), 'Thursday', 'wday is recomputed whatever the arguments say');
is(Time::Piece::_strftime('%j', 0, 0, 0, 1, 1, 70, 6, 300), '032', 'so is yday');
is(Time::Piece::_strftime("%Y\0%m", 0, 0, 0, 1, 0, 70), '1970', 'the format ends at a NUL byte');

# Parsing: python3's time.strptime gives the fields.
my @parse = (['2010-01-05', '%Y-%m-%d'], ['1999-12-31 23:59:59', '%Y-%m-%d %H:%M:%S'],
             ['29/02/2000', '%d/%m/%Y'], ['Thu, 01 Jan 1970 00:00:00', '%a, %d %b %Y %H:%M:%S'],
             ['2021 032', '%Y %j'], ['07:08', '%H:%M']);
my @strp = split /\n/, python(<<'PY', map { @$_ } @parse);
import sys, time
v = sys.argv[1:]
for i in range(0, len(v), 2):
    g = time.strptime(v[i], v[i + 1])
    print(g.tm_sec, g.tm_min, g.tm_hour, g.tm_mday, g.tm_mon - 1, g.tm_year - 1900, (g.tm_wday + 1) % 7, g.tm_yday - 1, 0, 0, 0)
PY
for my $i (0 .. $#parse) {
    my ($text, $format) = @{ $parse[$i] };
    my @got = Time::Piece::_strptime($text, $format);
    # Fields the text does not give start from 1 January 1970 here, from
    # 1 January 1900 in python3.
    my @py = split ' ', $strp[$i];
    @py[3 .. 7] = (1, 0, 70, 4, 0) if $format eq '%H:%M';
    is("@got", "@py", "_strptime('$text', '$format')");
}
is(join(' ', (Time::Piece::_strptime('2010-01-05', '%Y-%m-%d'))[6, 7]), '2 4', '2010-01-05 is a Tuesday, day 4');
{
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    my @got = Time::Piece::_strptime('2010-01-05 and more', '%Y-%m-%d');
    is("@got[3..5]", '5 0 110', 'trailing text still gives the values');
    ok(@warnings == 1 && $warnings[0] =~ /^garbage at end of string in strptime:  and more at /,
       'and warns with the rest of the text') or print "# warnings: @warnings";
}
# A zone offset read by %z turns the time read into UTC: python3's
# datetime.strptime gives the instant and its UTC fields.
my @zoned = ('2024-07-04 12:00:00 -0400', '2024-07-04 12:00:00 +0530', '2024-07-04 12:00:00 -0000',
             '2024-07-04 12:00:00 Z', '2024-07-04 12:00:00 +05:30', '2024-01-01 00:30:00 +0100',
             '2024-12-31 23:00:00 -0130', '2024-07-04 12:00:60 +0100');
my $zoned_format = '%Y-%m-%d %H:%M:%S %z';
my @utc = split /\n/, python(<<'PY', $zoned_format, @zoned);
import sys
from datetime import datetime, timezone
for text in sys.argv[2:]:
    leap = text[17:19] == '60'
    d = datetime.strptime(text.replace(':60 ', ':59 ') if leap else text, sys.argv[1])
    g = d.astimezone(timezone.utc).timetuple()
    print(int(d.timestamp()) + leap, g.tm_sec + leap, g.tm_min, g.tm_hour, g.tm_mday, g.tm_mon - 1,
          g.tm_year - 1900, (g.tm_wday + 1) % 7, g.tm_yday - 1, 0, 0, 0)
PY
for my $i (0 .. $#zoned) {
    my ($epoch, @fields) = split ' ', $utc[$i];
    my @got = Time::Piece::_strptime($zoned[$i], $zoned_format);
    is("@got", "@fields", "_strptime('$zoned[$i]') gives the UTC fields");
    is(Time::Piece->strptime($zoned[$i], $zoned_format)->epoch, $epoch, "  and the epoch $epoch");
}

croaks(sub { Time::Piece::_strptime('not a date', '%Y-%m-%d') }, qr/^Error parsing time at /, 'unparsable text croaks');
croaks(sub { Time::Piece::_strptime('2010-13-01', '%Y-%m-%d') }, qr/^Error parsing time /, 'a month 13 croaks');

# Usage messages.
for my $case (['_strftime', 'fmt, sec, min, hour, mday, mon, year, wday = -1, yday = -1, isdst = -1', 6],
              ['_strftime', 'fmt, sec, min, hour, mday, mon, year, wday = -1, yday = -1, isdst = -1', 11],
              ['_strptime', 'string, format', 1], ['_mini_mktime', 'sec, min, hour, mday, mon, year', 5],
              ['_tzset', '', 1]) {
    my ($sub, $params, $count) = @$case;
    no strict 'refs';
    croaks(sub { &{"Time::Piece::$sub"}((1) x $count) }, qr/^Usage: Time::Piece::\Q$sub($params)\E /,
           "usage of $sub with $count arguments");
}

# _tzset rereads TZ.
$ENV{TZ} = 'EST5EDT';
Time::Piece::_tzset();
is(Time::Piece::_strftime('%Z', 0, 0, 12, 1, 6, 120, -1, -1, 1), 'EDT', '_tzset rereads TZ');
$ENV{TZ} = 'UTC';
Time::Piece::_tzset();
is(Time::Piece::_strftime('%Z', 0, 0, 12, 1, 6, 120, -1, -1, 0), 'UTC', 'and again');

done_testing();
