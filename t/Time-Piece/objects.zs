# Time::Piece objects in UTC: gmtime and localtime, the accessors and the
# values derived from them, strftime, and strptime with its epoch, against
# python3's time, datetime and calendar modules.
use strict;
use warnings;
use Checks;
use Time::Piece;

$ENV{TZ} = 'UTC';
Time::Piece::_tzset();

sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

# Epochs around leap days, year ends (ISO weeks of the year before and the
# year after), before 1970 and far ahead.
my @epochs = (0, 100, 951827696, 1262694896, -1, -2203891200, 4102444799, 1230768000, 1293753600,
              1104537600, 1609459199, 1072915200);
# Per epoch, one line of fields separated by "|", in the order of @accessors.
my @accessors = qw(sec min hour mday mon _mon monname month year _year yy wday _wday day_of_week
                   wdayname day yday day_of_year isdst daylight_savings epoch hms time ymd date mdy dmy
                   datetime cdate week is_leap_year month_last_day strftime);
my @want = split /\n/, python(<<'PY', @epochs);
import calendar, sys, time
for e in map(int, sys.argv[1:]):
    g = time.gmtime(e)
    wday = (g.tm_wday + 1) % 7      # Sunday 0
    mon = time.strftime('%b', g)
    day = time.strftime('%a', g)
    hms = '%02d:%02d:%02d' % (g.tm_hour, g.tm_min, g.tm_sec)
    ymd = '%04d-%02d-%02d' % (g.tm_year, g.tm_mon, g.tm_mday)
    row = [g.tm_sec, g.tm_min, g.tm_hour, g.tm_mday, g.tm_mon, g.tm_mon - 1, mon, mon,
           g.tm_year, g.tm_year - 1900, '%02d' % (g.tm_year % 100), wday + 1, wday, wday, day, day,
           g.tm_yday - 1, g.tm_yday - 1, 0, 0, e, hms, hms, ymd, ymd,
           '%02d-%02d-%04d' % (g.tm_mon, g.tm_mday, g.tm_year), '%02d-%02d-%04d' % (g.tm_mday, g.tm_mon, g.tm_year),
           ymd + 'T' + hms, time.asctime(g),
           __import__('datetime').date(g.tm_year, g.tm_mon, g.tm_mday).isocalendar()[1],
           int(calendar.isleap(g.tm_year)), calendar.monthrange(g.tm_year, g.tm_mon)[1],
           time.strftime('%a, %d %b %Y %H:%M:%S UTC', g)]
    print('|'.join(map(str, row)))
PY
for my $i (0 .. $#epochs) {
    my $t = gmtime($epochs[$i]);
    ok(ref $t eq 'Time::Piece', "gmtime($epochs[$i]) in scalar context is an object");
    my @wanted = split /\|/, $want[$i];
    my @faults;
    for my $k (0 .. $#accessors) {
        my $name = $accessors[$k];
        my $got = $t->$name;
        push @faults, "$name: got '$got', want '$wanted[$k]'" unless $got eq $wanted[$k];
    }
    ok(!@faults, "the accessors of gmtime($epochs[$i]) as python3 has them") or print map { "# $_\n" } @faults;
    is("$t", $wanted[28], 'it stringifies to the ctime form');
    my $back = Time::Piece->strptime($t->strftime('%Y-%m-%d %H:%M:%S'), '%Y-%m-%d %H:%M:%S');
    is($back->epoch, $epochs[$i], 'strptime of its text gives the epoch back');
}

# Julian days: python3's proleptic ordinal, whose day 1 is Julian day
# 1721425.5, plus the fraction of the day.
my @jd = split /\n/, python(<<'PY', @epochs);
import datetime, sys
for e in map(int, sys.argv[1:]):
    d = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=e)
    jd = d.toordinal() + 1721424.5 + (d.hour * 3600 + d.minute * 60 + d.second) / 86400
    print('%.6f %.6f' % (jd, jd - 2400000.5))
PY
for my $i (0 .. $#epochs) {
    my $t = gmtime($epochs[$i]);
    is(sprintf('%.6f %.6f', $t->julian_day, $t->mjd), $jd[$i], "julian_day and mjd of $epochs[$i]");
}

# Context and calling forms.
my @list = gmtime(86400);
is("@list", join(' ', CORE::gmtime(86400)), 'gmtime in list context is the core list');
@list = localtime(86400);
is("@list", join(' ', CORE::localtime(86400)), 'so is localtime');
my $now = localtime;
ok(abs($now->epoch - time) <= 2, 'localtime with no argument is now');
ok(abs(gmtime->epoch - time) <= 2, 'so is gmtime');
is(Time::Piece->gmtime(100)->epoch, 100, 'gmtime as a class method');
is(Time::Piece->localtime(100)->hms, '00:01:40', 'localtime as a class method');
is(gmtime(100)->localtime->epoch, 100, 'localtime of an object keeps its time');
is(Time::Piece->new(100)->epoch, 100, 'new takes seconds');
is(Time::Piece->new(scalar gmtime(100))->epoch, 100, 'new of an object copies it');

# Separators, names given by the caller, and the default strftime format.
my $t = gmtime(951827696);
is(join(' ', $t->ymd('/'), $t->hms('.'), $t->mdy(''), $t->dmy('.')), '2000/02/29 12.34.56 02292000 29.02.2000',
   'ymd, hms, mdy and dmy with separators');
is($t->monname(qw(jan feb mar apr may jun jul aug sep oct nov dec)), 'feb', 'monname from a list of names');
is($t->day(qw(So Mo Di Mi Do Fr Sa)), 'Di', 'day from a list of names');
is($t->strftime('%Y %s %z %Z %%z'), '2000 951827696 +0000 UTC %z', 'strftime: the epoch, the offset and the zone');
is($t->tzoffset + 0, 0, 'a UTC object has no offset');
ok(ref $t->tzoffset eq 'Time::Seconds', 'which is a Time::Seconds');

# strptime against python3's calendar.timegm of its time.strptime.
my @parse = (['2000-02-29T12:34:56', '%Y-%m-%dT%H:%M:%S'], ['Tue, 29 Feb 2000', undef],
             ['31/12/1969 23:59:59', '%d/%m/%Y %H:%M:%S'], ['2021 032', '%Y %j'], ['1 Jan 1900', '%d %b %Y']);
my @strp = split /\n/, python(<<'PY', map { $_->[0], defined $_->[1] ? $_->[1] : '%a, %d %b %Y' } @parse);
import calendar, sys, time
v = sys.argv[1:]
for i in range(0, len(v), 2):
    print(calendar.timegm(time.strptime(v[i], v[i + 1])))
PY
for my $i (0 .. $#parse) {
    my ($text, $format) = @{ $parse[$i] };
    my $p = Time::Piece->strptime($text, defined $format ? $format : ());
    is($p->epoch, $strp[$i], "strptime('$text'" . (defined $format ? ", '$format'" : '') . ')');
}
my $p = $t->strptime('2010-01-05', '%Y-%m-%d');
is(join(' ', ref $p, $p->ymd, $p->wdayname, $p->tzoffset + 0), 'Time::Piece 2010-01-05 Tue 0',
   'strptime as an object method gives a new UTC object');
ok(!eval { Time::Piece->strptime('garbage', '%Y'); 1 } && $@ =~ /^Error parsing time /, 'strptime of bad text croaks');
ok(!eval { gmtime(1e30); 1 } && $@ =~ /^Time 1e\+30 is out of range at objects\.zs line \d+\.$/,
   'a time beyond the calendar croaks at the caller') or print "# $@";

done_testing();
