# Ranges of a transliteration list holding wide characters: a range whose
# first character comes after its last is refused at compile time, as in a
# list of bytes; well-formed ranges translate.
use Checks;

for my $list ('\x{101}-\x{100}', '\x{100}z-a', 'a\x{100}-\x{ff}', '\N{U+100}z-a') {
    my $ok = eval "my \$c = 'abc'; \$c =~ tr/$list/x/; 1";
    like($@, qr/^Invalid range "[^"]+" in transliteration operator at /, "tr/$list/ is refused")
        or diag("eval gave " . ($ok ? 'success' : 'no message'));
}
my $s = "abc\x{100}\x{101}\x{102}";
(my $t = $s) =~ tr/a-c\x{100}-\x{101}/x/;
is($t, "xxxxx\x{102}", 'a wide range translates');
is(($s =~ tr/\x{100}-\x{102}//), 3, 'and counts');
done_testing();
