# Time::Piece objects: gmtime and localtime, the accessors, strftime, and
# strptime with its epoch, against python3's time and calendar modules.
use strict;
use warnings;
use Time::Piece;

$ENV{TZ} = 'UTC';
Time::Piece::tzset();

my $n = 0;
sub ok { my ($ok, $what) = @_; ++$n; print $ok ? "ok $n - $what\n" : "not ok $n - $what\n"; $ok }
sub is {
    my ($got, $want, $what) = @_;
    ok(defined $got && $got eq $want, $what)
        or print "# got ", defined $got ? "'$got'" : 'undef', ", want '$want'\n";
}
sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

my @epochs = (0, 951782400, 1262694896, -1, -2203891200, 4102444799);
my @want = split /\n/, python(<<'PY', @epochs);
import sys, time
for e in map(int, sys.argv[1:]):
    g = time.gmtime(e)
    print(g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, (g.tm_wday + 1) % 7 + 1, g.tm_yday - 1,
          time.strftime('%Y-%m-%d %H:%M:%S %a %b %j', g))
PY
for my $i (0 .. $#epochs) {
    my $t = gmtime($epochs[$i]);
    ok(ref $t eq 'Time::Piece', "gmtime($epochs[$i]) in scalar context is an object");
    my ($y, $mo, $d, $h, $mi, $s, $wd, $yd, $text) = split ' ', $want[$i], 9;
    is(join(' ', $t->year, $t->mon, $t->mday, $t->hour, $t->min, $t->sec, $t->wday, $t->yday),
       "$y $mo $d $h $mi $s $wd $yd", "its fields as python3's gmtime has them");
    is($t->strftime('%Y-%m-%d %H:%M:%S %a %b %j'), $text, 'strftime of it');
    is($t->epoch, $epochs[$i], 'its epoch');
    my $back = Time::Piece->strptime($t->strftime('%Y-%m-%d %H:%M:%S'), '%Y-%m-%d %H:%M:%S');
    is($back->epoch, $epochs[$i], 'strptime of its text gives the epoch back');
}
my @list = gmtime(86400);
is("@list", join(' ', CORE::gmtime(86400)), 'gmtime in list context is the core list');
@list = localtime(86400);
is("@list", join(' ', CORE::localtime(86400)), 'so is localtime');
my $now = localtime;
ok(abs($now->epoch - time) <= 2, 'localtime with no argument is now');
my $t = gmtime(1262694896);
is($t->ymd . ' ' . $t->hms . ' ' . $t->datetime, '2010-01-05 12:34:56 2010-01-05T12:34:56', 'ymd, hms and datetime');
is($t->ymd('/') . ' ' . $t->hms('.'), '2010/01/05 12.34.56', 'with separators');
is(join(' ', $t->day, $t->monname, $t->_mon, $t->_year, $t->yy, $t->_wday), 'Tue Jan 0 110 10 2', 'the names and the raw fields');
ok(!eval { Time::Piece->strptime('garbage', '%Y'); 1 } && $@ =~ /^Error parsing time /, 'strptime of bad text croaks');

print "1..$n\n";
