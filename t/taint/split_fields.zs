# Under taint checks the fields split from tainted data and the parts
# copied out of it are tainted; those of clean data are clean.
use Checks;
plan(4);
sub tainted { local $@; !eval { eval '1' . ($_[0] x 0); 1 } }

my $outside = substr($0, 0, 0);
die "the outside data is not tainted\n" unless tainted($outside);
my $dirty = "alpha beta,gamma" . $outside;
my $clean = "alpha beta,gamma";

my @dirty_fields = (split(' ', $dirty), split(/,/, $dirty));
my @clean_fields = (split(' ', $clean), split(/,/, $clean));
is(join(",", map { tainted($_) ? 1 : 0 } @dirty_fields), "1,1,1,1", 'fields of tainted data');
is(join(",", map { tainted($_) ? 1 : 0 } @clean_fields), "0,0,0,0", 'fields of clean data');

my ($part, $clean_part);
$part = substr($dirty, 0, 5);
$clean_part = substr($clean, 0, 5);
ok(tainted($part) && $part eq "alpha", 'a part of tainted data');
ok(!tainted($clean_part) && $clean_part eq "alpha", 'a part of clean data');
