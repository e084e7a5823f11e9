# MIME::QuotedPrint: escapes, trailing blanks, soft line breaks at 76
# characters, line ends and binary mode when encoding; white space, CRLF,
# soft breaks and malformed escapes when decoding.
use strict;
use Checks;
use MIME::QuotedPrint;

sub shown { my $s = shift; $s =~ s/([^ -~])/sprintf '\\x%02x', ord $1/ge; "'$s'" }

my $x75 = 'x' x 75;
# [input, expected, eol, binmode] (eol absent: the default newline)
my @encode = (
    ['', ''],
    ['foo', "foo=\n"],
    ["foo\n", "foo\n"],
    ["foo  \n", "foo=20=20\n"],
    ["foo\t", "foo=09=\n"],
    ['a=b', "a=3Db=\n"],
    ["\0\x7f\x80\xff~ ", "=00=7F=80=FF~=20=\n"],
    ["a\r\nb\n", "a=0D\nb\n"],
    ["\n", "=0A=\n", "\n", 1],
    ["x\n", "x\r\n", "\r\n"],
    ["x\ny", "x=0Ay", ''],
    ['x' x 100, "$x75=\n" . ('x' x 25) . "=\n"],
    ['x' x 100, 'x' x 100, ''],
    ['x' x 100 . "\n", "$x75=\r\n" . ('x' x 25) . "\r\n", "\r\n"],
    ['x' x 76 . "\n", 'x' x 76 . "\n"],
    # A line may not pass 76 characters counting the "=" of a soft break.
    ['x' x 76, "$x75=\nx=\n"],
    ['x' x 76 . "\n", "$x75=\nx=0A=\n", "\n", 1],
    # An escape that would pass the limit moves to the next line.
    ['x' x 72 . "=\n", 'x' x 72 . "=3D\n"],
    ['x' x 73 . "=\n", 'x' x 73 . "=\n=3D\n"],
    ['x' x 74 . "=y", 'x' x 74 . "=\n=3Dy=\n"],
);
for my $case (@encode) {
    my ($in, $want, @more) = @$case;
    my $got = @more == 0 ? encode_qp($in) : @more == 1 ? encode_qp($in, $more[0]) : encode_qp($in, $more[0], $more[1]);
    is($got, $want, 'encode_qp of ' . shown($in) . (@more ? ' with ' . shown($more[0]) . ($more[1] ? ' in binmode' : '') : ''));
}
is(encode_qp("a\n", undef), "a\n", 'an undefined eol means a newline');
is(encode_qp("a\n", "\n", 0), "a\n", 'a false binmode keeps line ends');

# Every line of an encoding fits in 76 characters and it decodes back.
my $text = join '', map { chr(($_ * 37) % 256) . ($_ % 11 ? '' : "  \n") . ($_ % 29 ? 'word ' : "=\t") } 1 .. 400;
for my $binmode (0, 1) {
    my $encoded = encode_qp($text, "\n", $binmode);
    my @long = grep { length > 76 } split /\n/, $encoded;
    ok(!@long, "no line over 76 characters (binmode $binmode)");
    is(decode_qp($encoded), $text, "decode_qp undoes encode_qp (binmode $binmode)");
}

# [input, expected]
my @decode = (
    ['', ''],
    ['a=3Db', 'a=b'],
    ['=41=42=4a=4A', 'ABJJ'],
    ["a =\nb", 'a b'],
    ["a=  \t\nb", 'ab'],
    ["a=\r\nb", 'ab'],
    ["a  \nb", "a\nb"],
    ["a \t \r\nb", "a\nb"],
    ["=41=42\r\n", "AB\n"],
    ['x=4', 'x=4'],
    ['x=', 'x='],
    ['=G1=1', '=G1=1'],
    ["a= b", 'a= b'],
    ["a\rb", "a\rb"],
    ['trailing  ', 'trailing  '],
);
for my $case (@decode) {
    my ($in, $want) = @$case;
    is(decode_qp($in), $want, 'decode_qp of ' . shown($in));
}

# Byte strings in, byte strings out; wide characters croak.
my $latin = "\x{e9}t\x{e9}";
utf8::upgrade($latin);
is(encode_qp($latin), "=E9t=E9=\n", 'a UTF-8 string of Latin-1 characters encodes as its bytes');
ok(!utf8::is_utf8($latin), 'and the argument was downgraded in place');
for my $sub (\&encode_qp, \&decode_qp) {
    ok(!eval { $sub->("\x{263a}"); 1 } && $@ =~ /^Wide character in /, 'a wide character croaks');
}
ok(!eval { &MIME::QuotedPrint::encode_qp(); 1 } && $@ =~ /^Usage: MIME::QuotedPrint::encode_qp\(sv, \.\.\.\) at /,
   'encode_qp without arguments');
ok(!eval { &MIME::QuotedPrint::decode_qp(); 1 } && $@ =~ /^Usage: MIME::QuotedPrint::decode_qp\(sv\) at /,
   'decode_qp without arguments');
is(prototype('MIME::QuotedPrint::encode_qp'), '$;$$', 'prototype of encode_qp');
is(prototype('MIME::QuotedPrint::decode_qp'), '$', 'prototype of decode_qp');
done_testing();
