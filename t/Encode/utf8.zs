# The UTF-8 codec (lax "utf8" and strict "utf-8-strict") and the UTF8-flag
# utilities of Encode.  Well-formed vectors agree with python3's utf-8
# codec (surrogates: python3's 'surrogatepass'); the handling of malformed
# input is this codec's own: one error per byte, a whole sequence only
# where it is well-formed but rejected by strict mode.
use strict;
use Checks;
use Encode qw(encode decode encode_utf8 decode_utf8 find_encoding is_utf8);

sub hex_of { join ' ', map { sprintf '%X', ord } split //, $_[0] }

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

my $lax = find_encoding('utf8');
my $strict = find_encoding('UTF-8');
is($strict->name, 'utf-8-strict', 'UTF-8 is the strict codec');
my $R = "\x{fffd}";

# [bytes, check, lax result, strict result]
my @decode = (
    ["\xc3\xa9", 0, "\x{e9}", "\x{e9}"],
    ["a\xe2\x98\xba", 0, "a\x{263a}", "a\x{263a}"],
    ["\xf0\x9f\x98\x80", 0, "\x{1f600}", "\x{1f600}"],
    ["\xc3", 0, $R, $R],
    ["\xc0\x80", 0, "$R$R", "$R$R"],
    ["\xc0\x80", Encode::FB_ZARNQQ, "\\xC0\\x80", "\\xC0\\x80"],
    ["\x80\xbf", Encode::FB_HTMLCREF, '&#128;&#191;', '&#128;&#191;'],
    ["\xfe\xff", Encode::FB_XMLCREF, '&#xfe;&#xff;', '&#xfe;&#xff;'],
    ["\xed\xa0\x80", 0, "\x{d800}", $R],
    ["\xed\xa0\x80", Encode::FB_ZARNQQ, "\x{d800}", "\\x{D800}"],
    ["\xef\xbf\xbf", Encode::FB_ZARNQQ, "\x{ffff}", "\\x{FFFF}"],
    ["\xf4\x90\x80\x80", Encode::FB_ZARNQQ, "\x{110000}", "\\x{110000}"],
    ["\xe2\x98", Encode::FB_HTMLCREF, '&#226;&#152;', '&#226;&#152;'],
);
for my $case (@decode) {
    my ($bytes, $check, $want_lax, $want_strict) = @$case;
    my $src = $bytes;
    is($lax->decode($src, $check), $want_lax, "lax decode [" . hex_of($bytes) . "] check $check");
    $src = $bytes;
    is($strict->decode($src, $check), $want_strict, "strict decode [" . hex_of($bytes) . "] check $check");
}

eval { $strict->decode("\xed\xa0\x80", Encode::FB_CROAK) };
like($@, qr/^utf8 "\\xD800" does not map to Unicode at /, 'strict croak names the rejected character');
eval { $lax->decode("a\xff", Encode::FB_CROAK) };
like($@, qr/^utf8 "\\xFF" does not map to Unicode at /, 'lax croak names the byte');
{
    my $src = "ok\xffrest";
    is($lax->decode($src, Encode::FB_QUIET), 'ok', 'FB_QUIET stops at the error');
    is($src, "\xffrest", 'and leaves it in the source');
    $src = "ab\xc3";
    is($lax->decode($src, Encode::STOP_AT_PARTIAL | Encode::RETURN_ON_ERR), 'ab', 'STOP_AT_PARTIAL');
    is($src, "\xc3", 'the cut-off character stays');
    $src = "ab\xc3";
    is($lax->decode($src, Encode::LEAVE_SRC | Encode::STOP_AT_PARTIAL), 'ab', 'LEAVE_SRC');
    is($src, "ab\xc3", 'keeps the source whole');
    @warnings = ();
    $src = "\x80";
    $lax->decode($src, Encode::FB_WARN);
    ok(@warnings == 1 && scalar($warnings[0] =~ /^utf8 "\\x80" does not map to Unicode /), 'FB_WARN warns')
        or print "# @warnings\n";
    @warnings = ();
}

# A renewed object (as a layer holds it) waits for the rest of a character.
{
    my $renewed = $lax->renew;
    ok($renewed->renewed == 1, 'renew marks the copy');
    ok($lax->renewed == 0, 'the original stays unrenewed');
    my $src = "x\xc3";
    is($renewed->decode($src, Encode::FB_QUIET), 'x', 'renewed object stops before the cut-off character');
    is($src, "\xc3", 'its bytes wait in the source');
    $src .= "\xa9";
    is($renewed->decode($src, Encode::FB_QUIET), "\x{e9}", 'and decode with the rest');
}

eval { $lax->decode("\x{263a}") };
like($@, qr/^Cannot decode string with wide characters at /, 'wide characters cannot be decoded');
{
    my $src = "\xc3\xa9";
    utf8::upgrade($src);
    is($lax->decode($src), "\x{e9}", 'a UTF8-flagged byte string is decoded as its bytes');
}

# Encoding.
is($lax->encode("\x{e9}"), "\xc3\xa9", 'encode a byte string');
ok(!is_utf8($lax->encode("\x{263a}")), 'encoding gives bytes');
is($lax->encode("a\x{263a}"), "a\xe2\x98\xba", 'encode text');
{
    my $bad = "\xc0\x80\xff";
    Encode::_utf8_on($bad);
    is($lax->encode($bad), "\xc0\x80\xff", 'lax encode copies malformed bytes');
    is($strict->encode($bad), "\xef\xbf\xbd" x 3, 'strict encode replaces them');
    my $sur = "\x{d800}";
    is($strict->encode($sur, Encode::FB_ZARNQQ), "\\x{D800}", 'strict encode rejects a surrogate');
    eval { $strict->encode("\x{d800}", 1) };
    like($@, qr/^"\\x\{d800\}" does not map to utf8 at /, 'strict encode croak');
    my $src = "ab";
    $lax->encode($src, 1);
    is($src, '', 'a non-zero check empties the source');
}

# Front ends.
is(decode('UTF-8', "\xe2\x98\xba"), "\x{263a}", 'decode("UTF-8")');
is(decode_utf8("caf\xc3\xa9"), "caf\x{e9}", 'decode_utf8');
is(encode_utf8("\x{263a}"), "\xe2\x98\xba", 'encode_utf8');
is(encode('utf8', "\x{100}"), "\xc4\x80", 'encode("utf8")');
{
    my $bytes = "a\xffb";
    my $text = decode('UTF-8', $bytes, Encode::FB_QUIET);
    ok($text eq 'a' && $bytes eq "\xffb", 'decode with a stopping check shortens the caller\'s value');
    eval { decode('no-such-encoding', 'x') };
    like($@, qr/^Unknown encoding 'no-such-encoding' at /, 'an unknown encoding croaks');
    ok(!defined decode('UTF-8', undef), 'undef decodes to undef');
}

# The flag utilities.
{
    my $s = "\xc3\xa9";
    ok(!defined Encode::_utf8_on(my $num = 5), '_utf8_on of a number gives undef');
    ok(Encode::_utf8_on($s) == 0, '_utf8_on returns the old flag (off)');
    ok(length($s) == 1 && is_utf8($s), 'the bytes now read as one character');
    ok(Encode::_utf8_on($s) == 536870912, '_utf8_on of a flagged string');
    ok(Encode::_utf8_off($s) == 536870912, '_utf8_off returns the old flag (on)');
    ok(length($s) == 2 && !is_utf8($s), 'flag off again');
    my $bad = "\xff\xfe";
    Encode::_utf8_on($bad);
    ok(is_utf8($bad), 'is_utf8 without check looks at the flag only');
    ok(!is_utf8($bad, 1), 'is_utf8 with check validates');
    ok(is_utf8("\x{263a}", 1), 'a valid UTF-8 string passes the check');
    my $b = "\xe9\x80";
    ok(Encode::_bytes_to_utf8($b) == 4, '_bytes_to_utf8 gives the new length');
    ok(is_utf8($b) && $b eq "\x{e9}\x{80}", '_bytes_to_utf8 keeps the characters');
    my $c = "abc";
    ok(Encode::_bytes_to_utf8($c, 1, 2) == 3, '_bytes_to_utf8 with three arguments converts');
    eval { Encode::_bytes_to_utf8($c, 'latin1') };
    like($@, qr/^panic_unimplemented at /, '_bytes_to_utf8 with an encoding');
    my $u = "\x{e9}\x{263a}";
    ok(Encode::_utf8_to_bytes($u) == 0 && $u eq "\x{e9}\x{263a}", '_utf8_to_bytes leaves wide strings alone');
    my $v = "\x{e9}z";
    utf8::upgrade($v);
    ok(Encode::_utf8_to_bytes($v) == 2 && !is_utf8($v) && $v eq "\xe9z", '_utf8_to_bytes of a narrow string');
    eval { Encode::_utf8_to_bytes($v, 'latin1') };
    like($@, qr/^panic_unimplemented at /, '_utf8_to_bytes with an encoding');
}

eval { &Encode::utf8::decode_xs($lax) };
like($@, qr/^Usage: Encode::utf8::decode_xs\(obj, src, check_sv = &ZN_sv_no\) at /, 'decode_xs usage');
eval { &Encode::is_utf8() };
like($@, qr/^Usage: Encode::is_utf8\(sv, check = 0\) at /, 'is_utf8 usage');

ok(!@warnings, 'no stray warnings') or print "# @warnings\n";
done_testing();
