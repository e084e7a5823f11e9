# Buffers of 4 GiB and more: zlib counts in 32 bits, so such a buffer must
# reach it in pieces, with nothing dropped from checksums, compression or
# decompression.  Needs about 5 GiB of memory; skipped where there is less.
# Expected checksums from python3's zlib over the same bytes.
use strict;
use Checks;
BEGIN { require "./ztest.zm" }
use Compress::Raw::Zlib;

sub available_kib {
    open(my $fh, '<', '/proc/meminfo') or return 0;
    while (<$fh>) { return $1 if /^MemAvailable:\s+(\d+)/ }
    return 0;
}

if (available_kib() < 7 * 1024 * 1024) {
    plan(skip_all => 'needs 7 GiB of free memory');
}

my $len = 2**32 + 5;
my ($want_crc, $want_adler) = split ' ', ztest::python(
    "n = (1 << 32) + 5\nz = bytes(1 << 26)\nc, a = 0, 1\nwhile n:\n    k = min(n, len(z))\n"
    . "    c = zlib.crc32(z[:k], c); a = zlib.adler32(z[:k], a); n -= k\nprint(c, a)");

my $big = '';
$big .= "\0" x 2**26 for 1 .. 64;
$big .= "\0" x 5;
is(length $big, $len, "a buffer of 4 GiB and 5 bytes");
is(crc32($big), $want_crc, "crc32 covers every byte");
is(adler32($big), $want_adler, "adler32 covers every byte");

my $flags = Compress::Raw::Zlib::FLAG_CRC;
my $d = Compress::Raw::Zlib::_deflateInit($flags, 1, Z_DEFLATED, -15, 8, 0, 1 << 20, '');
my ($c, $tail);
my $st = $d->deflate($big, $c);
ok($st == Z_OK, "deflate of the whole buffer");
is($d->uncompressedBytes, $len, "deflate took every byte");
is($d->crc32, $want_crc, "the running CRC covers every byte");
$d->flush($tail);
$c .= $tail;
undef $big;

my $i = Compress::Raw::Zlib::_inflateInit($flags, -15, 1 << 20, '');
my $back;
$st = $i->inflate($c, $back);
ok($st == Z_STREAM_END, "inflate of the result ends the stream");
is(length $back, $len, "inflate gives every byte back");
is($i->inflateCount, $len, "inflateCount counts past 4 GiB");
is($i->crc32, $want_crc, "and they are the same bytes");

done_testing();
