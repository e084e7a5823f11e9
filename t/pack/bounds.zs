# Counts and offsets outside the string: unpack's '/' reading the count of
# an empty uudecoded string, and pack's '.' with targets far outside the
# output (the error must come before any address is formed).
use Checks;
sub dies_with {
    my ($code, $re, $what) = @_;
    my $r = eval { $code->(); 1 };
    ok(!$r && scalar($@ =~ $re), $what) or print "# got: $@\n";
}

# 'u' of text with no uuencoded line gives the empty string: as a count it
# is 0, so '/' takes nothing.  (Bytes 'a'..'z' lie above the uuencode range.)
my @cases = (
    # template, data, what unpack gives (joined with '|')
    ['u/a', 'abcd', ''],
    ['u/a*', 'zzzzzzzz', ''],
    ['u/C', "\x7f" x 16, ''],
    # "!,P  \n" is the uuencoded "3" (python3's binascii.b2a_uu(b"3")): a count of 3
    ['u/a', "!,P  \nxyzw", 'xyz'],
);
for my $c (@cases) {
    my ($t, $data, $want) = @$c;
    my $got = join '|', unpack $t, $data;
    ok($got eq $want, "unpack '$t' takes its count from the decoded text") or print "# got: ($got)\n";
}
ok(unpack('u', 'abcd') eq '', "an empty 'u' result is the empty string");

# A group whose count a '/' took from the data stops once a repetition ends
# at the end of the string, as a counted item stops at the end of its data
# (an alarm ends the script should a huge count still run on).
alarm 60;
my $q_max = "\x7f" . "\xff" x 7;    # 2**63 - 1, big-endian
my @groups = (
    # template, data, how many values unpack gives: the values joined with '|'
    ['Q>/(a)', "${q_max}abc", '3:a|b|c'],
    ['Q>/(a)', $q_max, '1:'],
    ['Q>/(a2)', "${q_max}abcde", '3:ab|cd|e'],
    ['Q>/(C)', "${q_max}\x01\x02", '2:1|2'],
    ['Q>/(n/a)', "${q_max}\x00\x02ab\x00\x01c", '2:ab|c'],
    ['Q>/(Q>/(a))', "${q_max}${q_max}xy", '2:x|y'],
    ['n/(a)', "\x00\x05abc", '3:a|b|c'],
    ['n/(a) a', "\x00\x05abc", '4:a|b|c|'],
    ['n/(a)', "\x00\x02abc", '2:a|b'],
    ['n/(a) a*', "\x00\x02abc", '3:a|b|c'],
    ['n/(a)', "\x00\x00abc", '0:'],
);
for my $c (@groups) {
    my ($t, $data, $want) = @$c;
    my @values = unpack $t, $data;
    my $got = @values . ':' . join '|', @values;
    ok($got eq $want, "unpack '$t' on " . length($data) . " bytes") or print "# got: ($got)\n";
}
alarm 0;

# pack '.': negative targets beyond the start croak, huge ones report memory.
dies_with(sub { pack('.', -2**62) }, qr/^'\.' outside of string in pack/, "'.' far before the start");
dies_with(sub { pack('a3 .0', 'abc', -4) }, qr/^'\.' outside of string in pack/, "'.0' one byte before the start");
dies_with(sub { pack('a3 .', 'abc', -1) }, qr/^'\.' outside of string in pack/, "'.' before the start");
dies_with(sub { pack('W .', 0x100, -2**63) }, qr/^'\.' outside of string in pack/, "'.' at the most negative offset in a character string");
dies_with(sub { pack('W .0', 0x100, -2) }, qr/^'\.' outside of string in pack/, "'.0' before the start of a character string");
# An offset no string can reach is an error, whatever form the number has:
# past the integer range it must not wrap to some other offset.
for my $far (2**62, 2**63 - 1, 2**63, 2**64, 9223372036854775807, 18446744073709551615,
             -2**64, '1e30', 9**9**9, -9**9**9) {
    dies_with(sub { pack('a .0', 'abc', $far) }, qr/^'\.' outside of string in pack/, "'.0' at $far");
    dies_with(sub { pack('W .0', 0x100, $far) }, qr/^'\.' outside of string in pack/, "'.0' at $far in a character string");
}
ok(pack('a3 .0', 'abc', -3) eq '', "'.0' back to the very start");
ok(pack('a3 .', 'abc', 1) eq 'a', "'.' cuts back to an offset from the start");
ok(pack('a3 .', 'abc', 5) eq "abc\0\0", "'.' past the end pads with NUL bytes");
ok(pack('W2 .0', 0x100, 0x101, -1) eq "\x{100}", "'.0' counts characters back from the end");

# 'x' in character mode over a character cut short by the end of the data
# (pack's 'U0' writes a lone lead byte into a UTF-8 string): the read
# position must not pass the end, whatever reads next.
my $cut = pack('U0C', 0xE2);
for my $t ('x', 'x U0 a2', 'x U0 b8', 'x U0 h2', 'x U0 u') {
    dies_with(sub { unpack($t, $cut) }, qr/^'x' outside of string in unpack/, "unpack '$t' over a character cut short");
}
ok(join('|', unpack('x a', "\x{263a}b")) eq 'b', "'x' skips a whole character");
# A checksum's width taken from the data by '/' can exceed any useful
# width (and a 32-bit count): past 1024 bits the modulus is no float, so
# the checksum is the plain sum, 97 + 98 here.
for my $width (0x9b2c322c, 0x7fffffff, 1200) {
    my $got = join '|', unpack('N/%C*', pack('N', $width) . 'ab');
    ok($got eq '195', "a checksum $width bits wide from the data") or print "# got: ($got)\n";
}
done_testing();
