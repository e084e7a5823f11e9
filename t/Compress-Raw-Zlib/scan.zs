# Scan streams: reading through compressed data, then continuing it with a
# deflate stream primed from the scan.  The appended streams are checked
# with python3's zlib (the same libz) and gzip -dc.
use strict;
use Checks;
BEGIN { require "./ztest.zm" }
use Compress::Raw::Zlib;

my $CRC = Compress::Raw::Zlib::FLAG_CRC;
my $ADLER = Compress::Raw::Zlib::FLAG_ADLER;
my $CONSUME = Compress::Raw::Zlib::FLAG_CONSUME_INPUT;

sub compressed {
    my ($data, $wbits, $level) = @_;
    $level = 6 unless defined $level;
    my $hex = ztest::python("c = zlib.compressobj($level, zlib.DEFLATED, $wbits)\n"
        . "print((c.compress(ins[0]) + c.flush()).hex())", $data);
    chomp $hex;
    return pack "H*", $hex;
}

sub scanner {
    my ($wbits) = @_;
    my ($s, $st) = Compress::Raw::Zlib::_inflateScanInit($CRC | $ADLER | $CONSUME, $wbits, 4096, '');
    die "scan init: $st" unless $s;
    return $s;
}

# Scans `compressed` in pieces; returns the status of the last call.
sub scan_all {
    my ($s, $c, $piece) = @_;
    my $st = Z_OK;
    for (my $at = 0; $at < length $c; $at += $piece) {
        my $chunk = substr($c, $at, $piece);
        $st = $s->scan($chunk);
        last if $st != Z_OK;
    }
    return $st;
}

# Existing compressed data with more data appended, as one stream of the
# same format.
sub appended {
    my ($c, $wbits, $piece, $more) = @_;
    my $s = scanner($wbits);
    my $st = scan_all($s, $c, $piece);
    return "scan gave $st" unless $st == Z_STREAM_END;
    # The end offset counts the trailer of a zlib or gzip wrapper.
    my $trailer = $wbits == 15 ? 4 : $wbits == 31 ? 8 : 0;
    my $head = substr($c, 0, $s->getEndOffset - $trailer);
    my $block = $s->getLastBlockOffset;
    my $byte = substr($head, $block, 1);
    $s->resetLastBlockByte($byte);
    substr($head, $block, 1) = $byte;
    my ($d, $dst) = $s->_createDeflateStream($CRC | $ADLER, 6, Z_DEFLATED, -15, 8, 0, 4096);
    return "createDeflateStream gave $dst" unless $d;
    my ($o, $p);
    $d->deflate($more, $o);
    $d->flush($p);
    my $tail = '';
    if ($wbits == 15) {
        $tail = pack "N", $d->adler32;
    } elsif ($wbits == 31) {
        $tail = pack "VV", $d->crc32, ($d->total_in) % 4294967296;
    }
    return $head . $o . $p . $tail;
}

my $base = ztest::sample(70000, 11);
my $more = substr($base, 60000, 3000) . "and some new data at the end";
for my $wbits (-15, 15, 31) {
    my $c = compressed($base, $wbits);
    for my $piece (1, 7, 4096) {
        my $all = appended($c, $wbits, $piece, $more);
        my $got = ztest::python("out.write(zlib.decompress(ins[0], $wbits))", $all);
        ok($got eq $base . $more, "windowBits $wbits, pieces of $piece: the appended stream decompresses to both parts");
    }
    if ($wbits == 31) {
        my $file = ztest::write_file(appended($c, 31, 4096, $more));
        ok(scalar(`gzip -dc < $file`) eq $base . $more, "gzip -dc reads the appended gzip data");
        unlink $file;
    }
}

# Stored blocks end on a byte boundary; short data ends inside a byte.
for my $case ([0, "stored data " x 10], [9, "x"], [6, ""], [1, ztest::sample(40000, 5)]) {
    my ($level, $data) = @$case;
    my $c = compressed($data, -15, $level);
    my $all = appended($c, -15, 3, "more");
    my $got = ztest::python("out.write(zlib.decompress(ins[0], -15))", $all);
    ok($got eq $data . "more", "level $level, " . length($data) . " bytes: appending works");
}

# What a scan records.
{
    my $s = scanner(15);
    is($s->getLastBlockOffset, 0, "a fresh scan stream's last block offset is 0");
    my $empty = '';
    my $st = $s->scan($empty);
    ok($st == Z_OK && "$st" eq "", "scanning nothing is Z_OK");
    is($s->inflateCount, 0, "... and produced nothing");
    my $c = compressed($base, 15);
    my $in = $c . "after the end";
    $st = $s->scan($in);
    ok($st == Z_STREAM_END, "scanning a whole stream ends it");
    is($in, "after the end", "bytes after the compressed data stay in the input");
    is($s->getEndOffset, length($c), "the end offset is after the trailer");
    is($s->getLastBufferOffset, length($c), "the last buffer offset is all the input zlib took");
    is($s->compressedBytes, length($c), "compressedBytes");
    is($s->inflateCount, length $base, "inflateCount of the call");
    is($s->uncompressedBytes, length $base, "uncompressedBytes equals it");
    is($s->crc32, crc32($base), "crc32 of the scanned data");
    is($s->adler32, adler32($base), "adler32 of the scanned data");
    my $status = $s->status;
    ok($status == Z_STREAM_END && "$status" eq "stream end", "status is a status value");
    ok($s->scan("more") == Z_STREAM_END, "a scan after the end stays at the end");
    ok($s->inflateReset == Z_OK, "inflateReset");
    $st = $s->scan(compressed("again", 15));
    ok($st == Z_STREAM_END, "a new stream after the reset");

    my $bad = scanner(15);
    my $junk = "not compressed data";
    $st = $bad->scan($junk);
    ok($st == Z_DATA_ERROR && "$st" eq "data error", "corrupt data is a data error");
    is($junk, "not compressed data", "and the input is left as it was");

    my $dict_data = do {
        my $hex = ztest::python("c = zlib.compressobj(6, zlib.DEFLATED, 15, zdict=b'dictionary')\nprint((c.compress(ins[0]) + c.flush()).hex())", "dictionary data");
        chomp $hex; pack "H*", $hex;
    };
    my $nd = scanner(15);
    $st = $nd->scan($dict_data);
    ok($st == Z_NEED_DICT && "$st" eq "need dictionary", "data that needs a dictionary: need dictionary");
}

# resetLastBlockByte flips the last-block bit in place.
{
    my $s = scanner(-15);
    my $byte = "\x01";
    $s->resetLastBlockByte($byte);
    is(unpack("H*", $byte), "00", "with no bits left over the flag is bit 0");
    my $undef;
    $s->resetLastBlockByte($undef);
    ok(!defined $undef, "an undefined byte is left alone");
    my $err = ztest::error_of(sub { $s->resetLastBlockByte("x") });
    ok($err ne '', "a read-only byte is refused");
}

# _createDeflateStream: totals and checksums continue the scan's.
{
    my $c = compressed($base, -15);
    my $s = scanner(-15);
    $s->scan($c);
    my ($d, $st) = $s->_createDeflateStream($CRC, 6, Z_DEFLATED, -15, 8, 0, 4096);
    ok($st == Z_OK && ref($d) eq "Compress::Raw::Zlib::deflateStream", "a deflate stream from a scan");
    is($d->total_in, length $base, "its total_in is the scan's total_out");
    is($d->crc32, crc32($base), "its crc32 continues the scan's");
    my $only = $s->_createDeflateStream($CRC, 6, Z_DEFLATED, -15, 8, 0, 4096);
    is(ref $only, "Compress::Raw::Zlib::deflateStream", "scalar context gives the object alone");
    my ($bad, $bst) = $s->_createDeflateStream(0, 42, Z_DEFLATED, -15, 8, 0, 4096);
    ok(!defined $bad && $bst == Z_STREAM_ERROR, "parameters zlib refuses give undef and the status");
    my ($gz, $gst) = $s->_createDeflateStream(0, 6, Z_DEFLATED, 31, 8, 0, 4096);
    ok(!defined $gz && $gst == Z_STREAM_ERROR, "the gzip wrapper takes no dictionary");
    my $wrong = Compress::Raw::Zlib::_inflateInit(0, 15, 4096, '');
    ztest::starts_with(ztest::error_of(sub { Compress::Raw::Zlib::inflateScanStream::_createDeflateStream($wrong, 0, 6, 8, -15, 8, 0, 4096) }),
        "Compress::Raw::Zlib::inflateScanStream::_createDeflateStream: inf_s is not of type Compress::Raw::Zlib::inflateScanStream",
        "an inflate stream is no scan stream");
    my ($nd, $nst) = $s->createDeflateStream(-Level => 1);
    ok($nst == Z_OK && ref $nd, "createDeflateStream with named options");
}

done_testing();
