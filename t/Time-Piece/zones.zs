# Time::Piece objects in zones with daylight saving time (New York and
# Berlin): local fields, the daylight-saving flag, the offset, strftime's
# zone conversions, arithmetic across a change of offset and add_months,
# against python3's time and datetime modules in the same zone.
use strict;
use warnings;
use Checks;
use Time::Piece;
use Time::Seconds;

sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

# Winter, summer, the hours around both changes of 2021 in each zone, a year
# end, and a time before 1970.
my @epochs = (951827696, 1625140800, 1615705199, 1615705200, 1636264799, 1636264800,
              1616893199, 1616893200, 1635641999, 1635642000, 1609459199, -100000000);
my $format = '%Y-%m-%d %H:%M:%S %Z %z %a %j';

for my $zone ('America/New_York', 'Europe/Berlin') {
    $ENV{TZ} = $zone;
    Time::Piece::_tzset();
    # Per epoch: the fields, isdst, the offset, strftime, the ctime form,
    # the ISO week; then the epoch a day on, six months on, and a month back.
    my @want = split /\n/, python(<<'PY', @epochs);
import datetime, sys, time
def months_on(t, n):
    y, m = divmod(t.tm_mon - 1 + n, 12)
    d = datetime.date(t.tm_year + y, m + 1, 1) + datetime.timedelta(days=t.tm_mday - 1)
    return int(time.mktime((d.year, d.month, d.day, t.tm_hour, t.tm_min, t.tm_sec, 0, 0, -1)))
for e in map(int, sys.argv[1:]):
    t = time.localtime(e)
    print('|'.join(map(str, [
        t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, (t.tm_wday + 1) % 7, t.tm_yday - 1,
        t.tm_isdst, t.tm_gmtoff, time.strftime('%Y-%m-%d %H:%M:%S %Z %z %a %j', t), time.asctime(t),
        datetime.date(t.tm_year, t.tm_mon, t.tm_mday).isocalendar()[1],
        e + 86400, months_on(t, 6), months_on(t, -1), months_on(t, 12)])))
PY
    for my $i (0 .. $#epochs) {
        my $e = $epochs[$i];
        my $t = localtime($e);
        my @w = split /\|/, $want[$i];
        is(join(' ', $t->year, $t->mon, $t->mday, $t->hour, $t->min, $t->sec, $t->_wday, $t->yday),
           "@w[0 .. 7]", "$zone: the fields of localtime($e)");
        is($t->isdst . ' ' . $t->tzoffset, "$w[8] $w[9]", "$zone: isdst and tzoffset of $e");
        is($t->strftime($format), $w[10], "$zone: strftime of $e");
        is("$t", $w[11], "$zone: the ctime form of $e");
        is($t->week, $w[12], "$zone: the ISO week of $e");
        my $later = $t + ONE_DAY;
        ok(ref $later eq 'Time::Piece' && $later->epoch == $w[13] && $later->tzoffset == localtime($w[13])->tzoffset,
           "$zone: a day on from $e is local time again");
        is(join(' ', map { $t->add_months($_)->epoch } 6, -1), "$w[14] $w[15]",
           "$zone: add_months of $e keeps the local time of day");
        is($t->add_years(1)->epoch, $w[16], "$zone: add_years of $e");
    }
    # A UTC object in the same zone answers for UTC, not the local zone.
    my $g = gmtime($epochs[1]);
    is($g->strftime('%H %Z %z') . ' ' . $g->tzoffset . ' ' . $g->isdst, (CORE::gmtime($epochs[1]))[2] . ' UTC +0000 0 0',
       "$zone: a gmtime object's zone is UTC");
    is(localtime($epochs[1]) - $g, 0, "$zone: a local and a UTC object of the same time differ by nothing");
    is(Time::Piece->strptime('2021-07-01 12:00', '%Y-%m-%d %H:%M')->epoch, 1625140800,
       "$zone: strptime reads UTC whatever the zone");
}

done_testing();
