# MIME::Base64: encoding with its line breaks and line ends, decoding of
# well-formed and malformed input with the -w warnings, byte-string
# handling of the arguments, usage messages and prototypes.
use strict;
use Checks;
use MIME::Base64;

sub shown { my $s = shift; $s =~ s/([^ -~])/sprintf '\\x%02x', ord $1/ge; "'$s'" }

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

# Every byte value, checked against an independent encoder.
my $all_bytes = join '', map { chr } 0 .. 255;
my $all_encoded = <<'END';
AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4
OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx
cnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmq
q6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj
5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==
END
my $line = 'YWFh' x 19;

# [input, line end (absent: default), expected encoding]
my @encode = (
    ['', undef, ''],
    ['', '', ''],
    ['a', undef, "YQ==\n"],
    ['ab', undef, "YWI=\n"],
    ['abc', undef, "YWJj\n"],
    ['a', '', 'YQ=='],
    ["\0\xff\x80", "\r\n", "AP+A\r\n"],
    ['a' x 57, undef, "$line\n"],
    ['a' x 58, undef, "$line\nYQ==\n"],
    ['a' x 58, '', "${line}YQ=="],
    ['a' x 58, '<eol>', "$line<eol>YQ==<eol>"],
    ['a' x 114, "\r\n", "$line\r\n$line\r\n"],
    [$all_bytes, undef, $all_encoded],
);
for my $case (@encode) {
    my ($in, $eol, $want) = @$case;
    my $got = @$case == 3 && defined $eol ? encode_base64($in, $eol) : encode_base64($in);
    is($got, $want, 'encode_base64 of ' . length($in) . ' bytes, eol ' . (defined $eol ? "'$eol'" : 'default'));
}
is(encode_base64('a', undef), "YQ==\n", 'an undefined eol means a newline');
is(decode_base64($all_encoded), $all_bytes, 'every byte value comes back');

# [input, expected bytes, expected -w warning or '']
my @decode = (
    ['', '', ''],
    ['YWJj', 'abc', ''],
    ["YWJj\nYWJj\n", 'abcabc', ''],
    ['YQ==', 'a', ''],
    ['YWI=', 'ab', ''],
    ['Y Q = =', 'a', ''],
    ["Y\0W*J!j", 'abc', ''],
    ['YQ==YQ==', 'a', ''],
    ['YWJjZA==garbage', 'abcd', ''],
    ['YQ', 'a', 'Premature end of base64 data'],
    ['YWI', 'ab', 'Premature end of base64 data'],
    ['YWJjZ', 'abc', 'Premature end of base64 data'],
    ['=YQ==', '', 'Premature padding of base64 data'],
    ['Y===', '', 'Premature padding of base64 data'],
);
$^W = 1;
for my $case (@decode) {
    my ($in, $want, $warning) = @$case;
    @warnings = ();
    is(decode_base64($in), $want, 'decode_base64 of ' . shown($in));
    my $pattern = $warning ? qr/^\Q$warning\E at / : qr/^\z/;
    ok(scalar(join('', @warnings) =~ $pattern), "decode_base64 of " . shown($in) . " warns " . ($warning || 'nothing'))
        or print "# warnings: @warnings";
}
$^W = 0;
@warnings = ();
is(decode_base64('YQ'), 'a', 'malformed input decodes without -w');
ok(!@warnings, 'and gives no warning');

# Arguments are byte strings: characters up to 255 are downgraded in place,
# wider ones croak; results never carry the UTF-8 flag.
my $latin = "caf\x{e9}";
utf8::upgrade($latin);
is(encode_base64($latin, ''), 'Y2Fm6Q==', 'a UTF-8 string of Latin-1 characters encodes as its bytes');
ok(!utf8::is_utf8($latin), 'and the argument itself was downgraded');
my $encoded = 'Y2Fm6Q==';
utf8::upgrade($encoded);
my $decoded = decode_base64($encoded);
ok($decoded eq "caf\xe9" && !utf8::is_utf8($decoded), 'decode_base64 gives bytes');
for my $sub (\&encode_base64, \&decode_base64) {
    ok(!eval { $sub->("\x{100}"); 1 } && $@ =~ /^Wide character in /, 'a wide character croaks');
}

# Usage messages and prototypes.
ok(!eval { &MIME::Base64::encode_base64(); 1 } && $@ =~ /^Usage: MIME::Base64::encode_base64\(sv, \.\.\.\) at /,
   'encode_base64 without arguments');
ok(!eval { &MIME::Base64::decode_base64('a', 'b'); 1 } && $@ =~ /^Usage: MIME::Base64::decode_base64\(sv\) at /,
   'decode_base64 with two arguments');
is(prototype('MIME::Base64::encode_base64'), '$;$', 'prototype of encode_base64');
is(prototype('MIME::Base64::decode_base64'), '$', 'prototype of decode_base64');
done_testing();
