# The long accessor names, the full month and day names, the day and month
# name lists and the date and time separators (as functions and as class
# and object methods), and strptime's failures reported at the caller's
# line.  Field values and names from python3's time module (C locale).
use strict;
use warnings;
use Checks;
use Time::Piece;

$ENV{TZ} = 'UTC';
Time::Piece::_tzset();

sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

my @epochs = (0, 951827696, 1262694896, -2203891200, 4102444799, 1625140800, 1636264799);
my @want = split /\n/, python(<<'PY', @epochs);
import sys, time
for e in map(int, sys.argv[1:]):
    g = time.gmtime(e)
    print(g.tm_sec, g.tm_min, g.tm_mday, time.strftime('%B %A', g))
PY
for my $i (0 .. $#epochs) {
    my $t = gmtime($epochs[$i]);
    is(join(' ', $t->second, $t->minute, $t->day_of_month, $t->fullmonth, $t->fullday), $want[$i],
       "second, minute, day_of_month, fullmonth, fullday of $epochs[$i]");
}

# 2000-02-29 12:34:56, a Tuesday.
my $t = gmtime(951827696);
my @days = qw(Sunday Monday Tuesday Wednesday Thursday Friday Saturday);
my @months = qw(Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec);
is(join(' ', Time::Piece::day_list()), 'Sun Mon Tue Wed Thu Fri Sat', 'day_list: the short English names');
is(join(' ', Time::Piece->mon_list), "@months", 'mon_list as a class method');
my @de_days = qw(So Mo Di Mi Do Fr Sa);
my @de_months = qw(Jan Feb Mrz Apr Mai Jun Jul Aug Sep Okt Nov Dez);
is(join(' ', Time::Piece::day_list(@de_days)), "@de_days", 'day_list(names) returns the new list');
is(join(' ', $t->mon_list(@de_months)), "@de_months", 'mon_list(names) as an object method');
is(join(' ', $t->wdayname, $t->day, $t->monname, $t->month, gmtime(1255000000)->month),
   'Di Di Feb Feb Okt', 'wdayname, day, monname and month give the lists set');
is($t->wdayname(@days) . ' ' . $t->fullday . ' ' . $t->fullmonth, 'Tuesday Tuesday February',
   'a list given to wdayname and the full names are not the lists');
is("$t", 'Tue Feb 29 12:34:56 2000', 'the ctime form keeps the English names');
Time::Piece->day_list(qw(Sun Mon Tue Wed Thu Fri Sat));
$t->mon_list(@months);
is($t->day . ' ' . $t->month, 'Tue Feb', 'the lists set back');

is(Time::Piece::date_separator() . Time::Piece->time_separator, '-:', 'the separators are "-" and ":"');
is(Time::Piece->date_separator('/'), '/', 'date_separator(text) returns the new separator');
is($t->time_separator('.'), '.', 'time_separator(text) as an object method');
is(join(' ', $t->ymd, $t->mdy, $t->dmy, $t->hms, $t->date, $t->time, $t->datetime),
   '2000/02/29 02/29/2000 29/02/2000 12.34.56 2000/02/29 12.34.56 2000/02/29T12.34.56',
   'ymd, mdy, dmy, hms and their other names use the separators set');
is($t->ymd('') . ' ' . $t->hms(':'), '20000229 12:34:56', 'a separator given still wins');
Time::Piece::date_separator('-');
Time::Piece::time_separator(':');
is($t->datetime, '2000-02-29T12:34:56', 'the separators set back');

# strptime's failures name the line that called it.
my $line = __LINE__ + 1;
my $ok = eval { Time::Piece->strptime('not a date', '%Y-%m-%d'); 1 };
ok(!$ok && $@ eq "Error parsing time at ${\__FILE__} line $line.\n", 'a text that does not parse croaks at the caller')
    or print "# $@";
my @warnings;
{
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    $line = __LINE__ + 1;
    my $parsed = Time::Piece->strptime('2010-01-05 and more', '%Y-%m-%d');
    is($parsed->ymd, '2010-01-05', 'trailing text still parses');
}
ok(@warnings == 1 && $warnings[0] eq "garbage at end of string in strptime:  and more at ${\__FILE__} line $line.\n",
   'the warning of trailing text names the caller') or print "# @warnings";
{
    local $SIG{__WARN__} = sub { die "as an error: $_[0]" };
    $line = __LINE__ + 1;
    $ok = eval { $t->strptime('2010-01-05!', '%Y-%m-%d'); 1 };
    ok(!$ok && $@ eq "as an error: garbage at end of string in strptime: ! at ${\__FILE__} line $line.\n",
       'a warning hook that dies sees the same text, and its error passes') or print "# $@";
}

done_testing();
