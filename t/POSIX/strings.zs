# The number parsers, collation and the multibyte conversions.  References:
# the C library's strtol, strtoul and strtod (through python3's ctypes) and
# python3's UTF-8 and UTF-32 codecs.
use strict;
use warnings;
use Checks;
use POSIX ();

sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

# strtol and strtoul: value and unparsed count, row by row.
my @parses = (
    ['12abc', 10], ['12abc', 0], ['', 0], ['ff', 16], ['0x1f', 0], ['017', 0], ['  -42 rest', 10],
    ['z', 36], ['9223372036854775807', 10], ['9223372036854775808', 10], ['-9223372036854775809', 10],
    ['18446744073709551615', 10], ['18446744073709551616', 10], ['-1', 10], ['101', 2],
);
my %reference;
for (split /\n/, python(<<'PY', map { @$_ } @parses)) {
import ctypes, sys
libc = ctypes.CDLL(None)
libc.strtol.restype = ctypes.c_long
libc.strtoul.restype = ctypes.c_ulong
args = sys.argv[1:]
for i in range(0, len(args), 2):
    raw, base = args[i].encode(), int(args[i + 1])
    text = ctypes.create_string_buffer(raw)
    start = ctypes.addressof(text)
    end = ctypes.c_void_p()
    l = libc.strtol(text, ctypes.byref(end), base)
    rest = lambda: 'undef' if end.value is None else len(raw) - (end.value - start)
    rest_l = rest()
    end = ctypes.c_void_p()
    u = libc.strtoul(text, ctypes.byref(end), base)
    print(i // 2, l, rest_l, u, rest())
PY
    my ($i, @values) = split;
    $reference{$i} = \@values;
}
for my $i (0 .. $#parses) {
    my ($text, $base) = @{ $parses[$i] };
    my ($l, $rest_l, $u, $rest_u) = @{ $reference{$i} };
    my @got = map { defined($_) ? $_ : 'undef' } POSIX::strtol($text, $base);
    is("@got", "$l $rest_l", "strtol('$text', $base) in list context");
    @got = map { defined($_) ? $_ : 'undef' } POSIX::strtoul($text, $base);
    is($got[0] == $u ? $got[1] : "value $got[0]", $rest_u, "strtoul('$text', $base)");
}
# With a base the library refuses, where the parse ended is unspecified.
is(scalar(POSIX::strtol('12', 99)), 0, 'strtol with an invalid base gives 0');
is(scalar(POSIX::strtol('12abc')), 12, 'strtol in scalar context gives the value alone');
my $big = POSIX::strtoul('18446744073709551615');
ok($big > 1.8e19 && $big == 18446744073709551615 && "$big" =~ /e\+19$/, 'strtoul above the largest integer is a floating-point value');
is(POSIX::strtoul('9223372036854775807') . '', '9223372036854775807', 'strtoul of the largest integer is an integer');

# strtod in the "C" locale, against the C library.
my @doubles = ('1.5e3xyz', '-0.25', 'inf', '0x1p4', '', '  .5e-2!', '1e400');
my @want = split /\n/, python(<<'PY', @doubles);
import ctypes, sys
libc = ctypes.CDLL(None)
libc.strtod.restype = ctypes.c_double
for arg in sys.argv[1:]:
    raw = arg.encode()
    text = ctypes.create_string_buffer(raw)
    end = ctypes.c_void_p()
    v = libc.strtod(text, ctypes.byref(end))
    print(repr(v), len(raw) - (end.value - ctypes.addressof(text)))
PY
for my $i (0 .. $#doubles) {
    my ($value, $rest) = split ' ', $want[$i];
    $value = 9**9**9 if $value eq 'inf';
    my @got = POSIX::strtod($doubles[$i]);
    ok($got[0] == $value && $got[1] == $rest, "strtod('$doubles[$i]') = $value, $rest left")
        or print "# got @got\n";
}

# Collation in the "C" locale: byte order, as python3's locale module has it.
POSIX::setlocale(POSIX::LC_ALL(), 'C');
ok(POSIX::strcoll('a', 'b') < 0 && POSIX::strcoll('b', 'a') > 0 && POSIX::strcoll('a', 'a') == 0,
   'strcoll orders a before b');
for my $text ('', 'abc', "longer text with spaces", 'x' x 1000) {
    my $xfrm = POSIX::strxfrm($text);
    is($xfrm, $text, sprintf('strxfrm of %d bytes in "C" is the text itself', length $text));
}
POSIX::setlocale(POSIX::LC_COLLATE(), 'C.UTF-8');
my @words = ("b\xc3\xa9a", 'abc', 'ab', "\xe2\x82\xac", 'Z', '');
my $agreed = 0;
for my $a (@words) {
    for my $b (@words) {
        my $by_xfrm = POSIX::strxfrm($a) cmp POSIX::strxfrm($b);
        my $by_coll = POSIX::strcoll($a, $b) <=> 0;
        if ($by_xfrm == $by_coll) { $agreed++; next }
        ok(0, sprintf('strxfrm and strcoll disagree on %s and %s', unpack('H*', $a), unpack('H*', $b)));
    }
}
is($agreed, 36, 'strxfrm orders as strcoll does in C.UTF-8, all 6 x 6 pairs');
my $xfrm = POSIX::strxfrm("b\x{e9}a");
ok(!utf8::is_utf8($xfrm), 'strxfrm of a UTF-8 string gives a byte string');
is(POSIX::strxfrm(''), '', 'strxfrm of the empty string');
POSIX::setlocale(POSIX::LC_ALL(), 'C');

# The multibyte functions in C.UTF-8, against python3's codecs.
POSIX::setlocale(POSIX::LC_CTYPE(), 'C.UTF-8');
my $text = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";    # e-acute, euro, a smiley: 1 + ... bytes
my $wide_hex = python('import sys; print(bytes.fromhex(sys.argv[1]).decode("utf-8").encode("utf-32-le").hex(), end="")',
                      unpack('H*', $text));
my $wide;
is(POSIX::mbstowcs($wide, $text, 10), 3, 'mbstowcs counts three characters');
is(unpack('H*', substr($wide, 0, 12)), $wide_hex, '... into wide characters, as python3 encodes them');
my $small = 'x';
is(POSIX::mbstowcs($small, $text, 100), 3, 'mbstowcs into a one-byte buffer grows it');
is(length($small), 12, '... to the characters written');
my $limited = '';
is(POSIX::mbstowcs($limited, $text, 2), 2, 'mbstowcs stops at the count');
is(POSIX::mbstowcs($wide, "\xff\xfe", 10), 18446744073709551615, 'an invalid sequence gives the unsigned -1');
my $undef;
is(POSIX::mbstowcs($undef, '', 5), 0, 'an undefined output and an empty input');
my $ref = [1];
is(POSIX::mbstowcs($ref, 'a', 5), 1, 'a reference as output');
ok(!ref($ref) && unpack('V', $ref) == 0x61, '... is replaced by the string written');
ok(!eval { POSIX::mbtowc(*STDOUT, 'a', 1); 1 } && scalar($@ =~ /^POSIX::mbtowc: pwc is not a scalar at /),
   'a glob as output is refused');
ok(!eval { POSIX::wctomb('literal', 65); 1 } && scalar($@ =~ /^Modification of a read-only value attempted/),
   'a constant as output croaks');

my $mb;
is(POSIX::wcstombs($mb, pack('H*', $wide_hex), 100), 9, 'wcstombs gives nine bytes');
is(unpack('H*', $mb), unpack('H*', $text), '... the UTF-8 text');
$mb = undef;
is(POSIX::wcstombs($mb, pack('H*', $wide_hex), 2), 2, 'wcstombs stops before a character that does not fit');
is(POSIX::wcstombs($mb, pack('V', 0xD800), 10), -1, 'a surrogate cannot be converted: -1');
is(POSIX::wcstombs($mb, "\x41\0\0\0\x42", 10), 1, 'a trailing partial wide character is ignored');

my $one;
is(POSIX::wctomb($one, 0x20AC), 3, 'wctomb of the euro sign');
is(unpack('H*', $one), 'e282ac', '... its UTF-8 bytes');
# (The C library, through python3's ctypes, refuses -1 and the surrogates.)
is(POSIX::wctomb($one, -1), -1, 'wctomb of -1 fails');
is(POSIX::wctomb($one, 0xD800), -1, 'wctomb of a surrogate fails');
my $wc;
is(POSIX::mbtowc($wc, "\xe2\x82\xac", 3), 3, 'mbtowc reads three bytes');
is(unpack('V', $wc), 0x20AC, '... giving the euro sign');
is(POSIX::mbtowc($wc, "\xe2\x82\xac", 1000), 3, 'a count beyond the string reads only the string');
is(POSIX::mblen("\xe2\x82\xac", 3), 3, 'mblen of a whole character');
is(POSIX::mblen("\xe2\x82\xac", 2), -1, 'mblen of an incomplete one');
is(POSIX::mblen("\xe2\x82", 99), -1, 'mblen never reads past the string');
POSIX::setlocale(POSIX::LC_CTYPE(), 'C');
is(POSIX::wctomb($one, 0xE9), -1, 'wctomb of a non-ASCII character in "C" fails');

done_testing();
