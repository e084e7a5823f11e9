# Unicode classification and case mapping through the property tables.
use utf8;
use Checks;
plan(6);
my $c = "\x{439}";
ok($c =~ /^\w$/, 'Cyrillic letter is a word character');
ok("\x{663}" =~ /^\d$/, 'Arabic-Indic digit');
ok("\x{2028}" =~ /^\s$/, 'line separator is space');
my $ключ = 5;
my %h = (ключ => 2);
ok($ключ + $h{ключ} == 7, 'identifiers in UTF-8');
is(uc("ключ"), "КЛЮЧ", 'upper case');
ok(lc("ΣΑΣ") eq "σασ" && ucfirst("ǆa") eq "ǅa", 'lower and title case');
