# Module functions of Compress::Raw::Zlib: checksums against python3's zlib,
# version queries, the named constants and the start-up state.
use strict;
use Checks;
BEGIN { require "./ztest.zm" }
use Compress::Raw::Zlib;

# Checksums of a table of strings, against python3's zlib.crc32/adler32.
my @strings = ('', 'a', 'abc', "\x00" x 10, ztest::sample(100000, 9), join('', map { chr } 0 .. 255));
my @want = split /\n/, ztest::python(
    "for b in ins: print(zlib.crc32(b), zlib.adler32(b), zlib.crc32(b, 12345), zlib.adler32(b, 12345))", @strings);
for my $i (0 .. $#strings) {
    my $s = $strings[$i];
    my $name = "string $i (" . length($s) . " bytes)";
    is(join(" ", crc32($s), adler32($s), crc32($s, 12345), adler32($s, 12345)), $want[$i],
       "$name: crc32 and adler32, fresh and continued");
}
is(crc32("abc"), 0x352441c2, "crc32 of abc is the standard CRC-32");
is(crc32(''), 0, "crc32 of nothing is 0");
is(adler32(''), 1, "adler32 of nothing is 1");
is(crc32("abc", undef), crc32("abc"), "an undefined start is the initial value");
is(adler32("abc", undef), adler32("abc"), "an undefined adler start is 1, not 0");
isnt_equal(adler32("abc", 0), adler32("abc"), "a start of 0 differs from the initial adler");
my $x = "text";
is(crc32(\$x), crc32("text"), "a reference to the buffer");
is(crc32(undef), 0, "an undefined buffer is empty");

sub isnt_equal { my ($a, $b, $name) = @_; ok($a != $b, $name) }

# Combining: B after A.
for my $pair (["hello ", "world"], ["", "x"], [ztest::sample(5000, 1), ztest::sample(7000, 2)], ["abc", ""]) {
    my ($a, $b) = @$pair;
    my $n = length($a) . "+" . length($b);
    is(crc32($b, crc32($a)), crc32($a . $b), "$n: crc32 continued over B equals crc32 of A.B");
    is(crc32_combine(crc32($a), crc32($b), length $b), crc32($a . $b), "$n: crc32_combine");
    is(adler32_combine(adler32($a), adler32($b), length $b), adler32($a . $b), "$n: adler32_combine");
}

# Combining against python3: zlib.crc32/adler32 of b"hello " and of
# b"world" * 1000, and of the two concatenated.
is(crc32_combine(3984718326, 4174558444, 5000), 4055610346, "crc32_combine against python3");
is(adler32_combine(140575285, 3710282937, 5000), 4021055213, "adler32_combine against python3");

# A length no offset can hold croaks, where the library would never return
# (an alarm ends the script should it not).
alarm 60;
for my $len (-1, "-1", -5.5, 1e300, -1e300, 9223372036854775808, 18446744073709551615, "1e300") {
    for my $name ("crc32_combine", "adler32_combine") {
        no strict 'refs';
        ztest::starts_with(ztest::error_of(sub { &{"Compress::Raw::Zlib::$name"}(1, 2, $len) }),
                           "Compress::Raw::Zlib::$name: len2 is out of range", "$name refuses the length $len");
    }
}
ok(defined crc32_combine(1, 2, 9223372036854775807), "crc32_combine takes the largest offset");
ok(defined adler32_combine(1, 2, 9223372036854775807), "adler32_combine takes the largest offset");
alarm 0;

# A UTF-8 string of bytes is taken as bytes; a wide character croaks.
{
    my $u = "caf\x{e9}";
    utf8::upgrade($u);
    is(crc32($u), crc32("caf\xe9"), "an upgraded string is checksummed as its bytes");
    ztest::starts_with(ztest::error_of(sub { crc32("\x{263a}") }), "Wide character in Compress::Raw::Zlib::crc32", "crc32 of a wide character");
    ztest::starts_with(ztest::error_of(sub { adler32("\x{263a}") }), "Wide character in Compress::Raw::Zlib::adler32", "adler32 of a wide character");
    {
        use bytes;
        my $w = "\x{263a}";
        my $err = ztest::error_of(sub { Compress::Raw::Zlib::crc32($w) });
        ok(scalar($err =~ /^Wide character/), "under the bytes hint a wide string still has no byte form");
    }
}

# Versions: this machine's zlib, as python3 (linked with the same one) sees it.
{
    my ($runtime, $built) = split ' ', ztest::python("print(zlib.ZLIB_RUNTIME_VERSION, zlib.ZLIB_VERSION)");
    is(Compress::Raw::Zlib::zlib_version(), $runtime, "zlib_version is the library's version");
    my @c = Compress::Raw::Zlib::constant("ZLIB_VERSION");
    ok(@c == 2 && !defined $c[0] && $c[1] eq $built, "constant ZLIB_VERSION gives undef and the version built against");
    my ($maj, $min, $rev) = split /\./, $built;
    is(Compress::Raw::Zlib::ZLIB_VERNUM(), ($maj << 12) | ($min << 8) | ($rev << 4), "ZLIB_VERNUM is the version built against");
    is(ZLIB_VERSION, $built, "the constant sub ZLIB_VERSION");
}

# The named constants: every name with its value (python3's zlib where it
# has the name), and what the lookup refuses.
{
    my %ours = (
        Z_OK => 0, Z_RLE => 3, Z_NULL => 0, Z_FIXED => 4, OS_CODE => 3, Z_ASCII => 1, Z_BLOCK => 5,
        Z_ERRNO => -1, Z_BINARY => 0, Z_FINISH => 4, Z_UNKNOWN => 2, MAX_WBITS => 15,
        Z_FILTERED => 1, Z_DEFLATED => 8, Z_NO_FLUSH => 0, Z_NEED_DICT => 2, Z_BUF_ERROR => -5,
        Z_MEM_ERROR => -4, Z_FULL_FLUSH => 3, Z_SYNC_FLUSH => 2, Z_STREAM_END => 1,
        Z_BEST_SPEED => 1, Z_DATA_ERROR => -3, MAX_MEM_LEVEL => 9, Z_STREAM_ERROR => -2,
        Z_HUFFMAN_ONLY => 2, Z_VERSION_ERROR => -6, Z_PARTIAL_FLUSH => 1, Z_NO_COMPRESSION => 0,
        Z_BEST_COMPRESSION => 9, Z_DEFAULT_STRATEGY => 0, Z_DEFAULT_COMPRESSION => -1,
    );
    my @names = sort keys %ours;
    my @py = split /\n/, ztest::python("import sys\nfor n in sys.stdin.read().split() if False else " . '"' . join(" ", @names) . '"' . ".split(): print(n, getattr(zlib, n, 'none'))");
    for my $line (@py) {
        my ($name, $value) = split ' ', $line;
        my @r = Compress::Raw::Zlib::constant($name);
        ok(@r == 2 && !defined $r[0] && $r[1] == $ours{$name}, "constant $name is $ours{$name}");
        ok($value eq 'none' || $value == $ours{$name}, "$name agrees with python3's zlib") if $value ne 'none';
    }
    my @not = (
        ["DEF_WBITS", "Your vendor has not defined Zlib macro DEF_WBITS, used"],
        ["Z_OX", "Z_OX is not a valid Zlib macro"],
        ["Z_FIXEE", "Z_FIXEE is not a valid Zlib macro"],
        ["Z_ASCIZ", "Z_ASCIZ is not a valid Zlib macro"],
        ["z_ok", "z_ok is not a valid Zlib macro"],
        ["", " is not a valid Zlib macro"],
        ["Z_DEFAULT_COMPRESSIONS", "Z_DEFAULT_COMPRESSIONS is not a valid Zlib macro"],
        ["Z_OK\0xx", "Z_OK is not a valid Zlib macro"],
    );
    for my $case (@not) {
        my ($name, $message) = @$case;
        my @r = Compress::Raw::Zlib::constant($name);
        ok(@r == 1 && $r[0] eq $message, "constant: $message");
    }
    is(Z_BEST_COMPRESSION, 9, "a constant as a sub");
    ztest::starts_with(ztest::error_of(sub { Compress::Raw::Zlib::NO_SUCH_NAME() }), "NO_SUCH_NAME is not a valid Zlib macro", "an unknown constant sub croaks");
}

is($Compress::Raw::Zlib::gzip_os_code, 3, "gzip_os_code is 3");
{
    my $warnings = `$^X -w -e 'use Compress::Raw::Zlib; print \$Compress::Raw::Zlib::gzip_os_code' 2>&1`;
    is($warnings, "3", "naming gzip_os_code once under -w warns of nothing");
}

# Usage messages.
{
    my @usage = (
        ["constant", "sv"], ["zlib_version", "", 1], ["ZLIB_VERNUM", "", 1], ["adler32", "buf, adler=adlerInitial"],
        ["crc32", "buf, crc=crcInitial"], ["crc32_combine", "crc1, crc2, len2", 1],
        ["adler32_combine", "adler1, adler2, len2", 1],
        ["_deflateInit", "flags, level, method, windowBits, memLevel, strategy, bufsize, dictionary", 1],
        ["_inflateInit", "flags, windowBits, bufsize, dictionary", 1],
        ["_inflateScanInit", "flags, windowBits, bufsize, dictionary", 1],
    );
    for my $u (@usage) {
        my ($name, $params, @args) = @$u;
        no strict 'refs';
        my $err = ztest::error_of(sub { &{"Compress::Raw::Zlib::$name"}(@args) });
        $err = ztest::error_of(sub { &{"Compress::Raw::Zlib::$name"}(1, 2, 3, 4, 5, 6, 7, 8, 9) }) if $name =~ /^(?:constant|adler32|crc32)$/;
        ztest::starts_with($err, "Usage: Compress::Raw::Zlib::$name($params)", "usage of $name");
    }
}

done_testing();
