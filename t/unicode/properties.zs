# Unicode classification and case mapping through the property tables.
use utf8;
print "1..6\n";
my $c = "\x{439}";
print $c =~ /^\w$/ ? "ok 1 - Cyrillic letter is a word character\n" : "not ok 1\n";
print "\x{663}" =~ /^\d$/ ? "ok 2 - Arabic-Indic digit\n" : "not ok 2\n";
print "\x{2028}" =~ /^\s$/ ? "ok 3 - line separator is space\n" : "not ok 3\n";
my $ключ = 5;
my %h = (ключ => 2);
print $ключ + $h{ключ} == 7 ? "ok 4 - identifiers in UTF-8\n" : "not ok 4\n";
print uc("ключ") eq "КЛЮЧ" ? "ok 5 - upper case\n" : "not ok 5\n";
print lc("ΣΑΣ") eq "σασ" && ucfirst("ǆa") eq "ǅa" ? "ok 6 - lower and title case\n" : "not ok 6\n";
