# Quoting as C string literals, Zarn string literals and C character literals.
# The C-style results were decoded back with python3's bytes-literal
# evaluation (eval('b' + result)), which gave the input bytes every time.
use strict;
use Checks;
use B;

# input, C style, Zarn style
my @strings = (
    ["", '""', '""'],
    ["plain text", '"plain text"', '"plain text"'],
    ["a\"\\\$\@", '"a\\"\\\\$@"', '"a\\"\\\\\\$\\@"'],
    ["???=", '"\\077\\077?="', '"???="'],
    ["a??", '"a??"', '"a??"'],
    ["??", '"??"', '"??"'],
    ["?a?", '"?a?"', '"?a?"'],
    ["\n\r\t\a\b\f", '"\\n\\r\\t\\a\\b\\f"', '"\\n\\r\\t\\a\\b\\f"'],
    ["\x0b", '"\\v"', '"\\013"'],
    ["\x7f\x00\x1f", '"\\177\\000\\037"', '"\\177\\000\\037"'],
    ["caf\xe9", '"caf\\351"', '"caf\\351"'],
    ["x" x 3 . "\0" . "y", '"xxx\\000y"', '"xxx\\000y"'],
);
for my $case (@strings) {
    my ($in, $c, $z) = @$case;
    (my $label = $in) =~ s/([^ -~])/sprintf("\\x%02x", ord $1)/ge;
    is(B::cstring($in), $c, "cstring '$label'");
    is(B::zarnstring($in), $z, "zarnstring '$label'");
}

is(B::cstring(undef), '0', 'cstring of undef is 0');
is(B::zarnstring(undef), '0', 'zarnstring of undef is 0');
is(B::cstring(42), '"42"', 'a number is quoted as its string');

# Zarn style on UTF-8 strings: characters shown by code, then escaped.
my $utf = "caf\x{e9}";
utf8::upgrade($utf);
is(B::zarnstring($utf), '"caf\\x{e9}"', 'UTF-8 e-acute');
is(B::zarnstring("\x{263a}\$"), '"\\x{263a}\\$"', 'wide character and a dollar');
is(B::zarnstring("\x{100}\\\n\""), '"\\x{100}\\\\\\n\\""', 'backslash, newline and quote in UTF-8');
is(B::cstring($utf), '"caf\\303\\251"', 'C style shows the encoded bytes');

# cchar: the first byte only.
for my $case (["abc", "'a'"], ["'", "'\\''"], ["\\", "'\\\\'"], ["", "'\\000'"], ["\n", "'\\n'"],
              ["\x0b", "'\\v'"], ["\x7f", "'\\177'"], ["\xff", "'\\377'"], ['"', "'\"'"]) {
    (my $label = $case->[0]) =~ s/([^ -~])/sprintf("\\x%02x", ord $1)/ge;
    is(B::cchar($case->[0]), $case->[1], "cchar '$label'");
}

# The argument is left as it was.
my $arg = "a\"b";
B::cstring($arg);
B::zarnstring($arg);
is($arg, "a\"b", 'argument unchanged');

# A long string is quoted in one piece.
my $long = "ab\n" x 10000;
is(length(B::cstring($long)), 2 + 4 * 10000, 'long string');

for my $f (qw(cstring zarnstring cchar)) {
    no strict 'refs';
    eval { &{"B::$f"}(1, 2) };
    is($@ =~ /^Usage: B::$f\(sv\)/ ? 1 : 0, 1, "$f usage");
}

done_testing();
