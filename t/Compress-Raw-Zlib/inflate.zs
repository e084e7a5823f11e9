# Inflate streams over data that python3's zlib compressed (the same libz),
# with the input and output rules, LIMIT, dictionaries, corrupt data, sync
# and reset.
use strict;
use Checks;
BEGIN { require "./ztest.zm" }
use Compress::Raw::Zlib;

my $APPEND = Compress::Raw::Zlib::FLAG_APPEND;
my $CRC = Compress::Raw::Zlib::FLAG_CRC;
my $ADLER = Compress::Raw::Zlib::FLAG_ADLER;
my $CONSUME = Compress::Raw::Zlib::FLAG_CONSUME_INPUT;
my $LIMIT = Compress::Raw::Zlib::FLAG_LIMIT_OUTPUT;

# python3's compression of the data with the given window bits (and level).
sub compressed {
    my ($data, $wbits, $extra) = @_;
    $extra = '' unless defined $extra;
    my $hex = ztest::python("c = zlib.compressobj(6, zlib.DEFLATED, $wbits$extra)\n"
        . "print((c.compress(ins[0]) + c.flush()).hex())", $data);
    chomp $hex;
    return pack "H*", $hex;
}

sub inflater {
    my ($flags, $wbits, $bufsize, $dict) = @_;
    my ($i, $st) = Compress::Raw::Zlib::_inflateInit($flags, $wbits, $bufsize || 4096, defined $dict ? $dict : '');
    die "inflateInit: $st" unless $i;
    return $i;
}

my $text = ztest::sample(50000, 3);

# Whole streams of each wrapper, in one call and fed in pieces.
for my $wbits (15, -15, 31, 47, 9) {
    my $c = compressed($text, $wbits == 47 ? 31 : $wbits);
    my $i = inflater($CONSUME, $wbits);
    my $in = $c . "trailing junk";
    my $out;
    my $st = $i->inflate($in, $out);
    ok($st == Z_STREAM_END && "$st" eq "stream end", "windowBits $wbits: a whole stream ends with stream end");
    ok($out eq $text, "windowBits $wbits: the data comes back");
    is($in, "trailing junk", "windowBits $wbits: bytes after the end stay in the input");
    is($i->compressedBytes, length $c, "windowBits $wbits: compressedBytes");
    is($i->uncompressedBytes, length $text, "windowBits $wbits: uncompressedBytes");

    for my $piece (1, 7, 4096) {
        my $j = inflater($CONSUME | $APPEND | $CRC | $ADLER, $wbits, 100);
        my ($all, $last) = ('', Z_OK);
        for (my $at = 0; $at < length $c; $at += $piece) {
            my $chunk = substr($c, $at, $piece);
            $last = $j->inflate($chunk, $all);
            last if $last != Z_OK;
        }
        ok($last == Z_STREAM_END && $all eq $text, "windowBits $wbits: in pieces of $piece");
        ok($j->crc32 == crc32($text) && $j->adler32 == adler32($text), "windowBits $wbits, pieces of $piece: checksums of the output");
    }
}

# Without CONSUME the input is left alone; APPEND keeps what the output had.
{
    my $c = compressed("abc" x 100, 15);
    my $i = inflater($APPEND, 15);
    my $in = $c;
    my $out = "before:";
    $i->inflate($in, $out);
    ok($in eq $c, "without CONSUME the input is unchanged");
    is($out, "before:" . "abc" x 100, "APPEND adds after the output's content");
    is($i->inflateCount, 300, "inflateCount counts the bytes of the last call");
    my $o2;
    my $st = $i->inflate('', $o2, 1);
    ok($st == Z_STREAM_END || $st == Z_OK || $st == Z_BUF_ERROR, "inflate after the end with an eof argument");

    my $j = inflater(0, 15);
    my $empty = '';
    my $o = "stale";
    $st = $j->inflate($empty, $o);
    ok($st == Z_OK, "an empty input gives Z_OK");
    is($o, '', "... and without APPEND an empty output");
    my $u;
    $st = $j->inflate(undef, \$u);
    ok($st == Z_OK && defined $u && $u eq '', "an undefined input, and a reference to an undefined output");

    # A constant input is read, never written, without CONSUME.
    my $k = inflater(0, 15);
    my $lit;
    $st = $k->inflate(compressed("constant", 15), $lit);
    ok($st == Z_STREAM_END && $lit eq "constant", "a read-only input without CONSUME");
}

# LIMIT: one call into zlib each, with at least bufsize bytes of room.
{
    my $c = compressed($text, 15);
    my $i = inflater($LIMIT | $CONSUME, 15, 1024);
    my $in = $c;
    my ($all, $calls, $st) = ('', 0, Z_OK);
    while ($calls < 10000) {
        my $out;
        $st = $i->inflate($in, $out);
        $calls++;
        $all .= $out;
        last if $st != Z_OK && $st != Z_BUF_ERROR;
        ok(0, "a LIMIT call gave more than the step and a little: " . length $out) if length $out > 1024 * 2;
    }
    ok($st == Z_STREAM_END, "LIMIT ends with stream end");
    ok($calls > 10, "LIMIT needs many calls ($calls)");
    ok($all eq $text, "LIMIT gives all the data");
    my $ro = inflater($LIMIT, 15);
    starts_with_error(sub { $ro->inflate("constant", my $o) },
        "Compress::Raw::Zlib::Inflate::inflate input parameter cannot be read-only when ConsumeInput is specified",
        "LIMIT refuses a read-only input");
}

sub starts_with_error {
    my ($code, $message, $name) = @_;
    ztest::starts_with(ztest::error_of(\&$code), $message, $name);
}

# Corrupt data: what came before the error is kept and counted.
{
    my $c = compressed($text, 15);
    my $bad = substr($c, 0, 3000) . ("\xff" x 50) . substr($c, 3050);
    my $i = inflater($CONSUME, 15);
    my $out;
    my $st = $i->inflate($bad, $out);
    ok($st == Z_DATA_ERROR && "$st" eq "data error", "corrupt data gives data error");
    is($i->status, -3, "status after a data error is -3");
    # python3 decodes the intact part alone: our output starts with it.
    my $intact = ztest::python("out.write(zlib.decompressobj().decompress(ins[0]))", substr($c, 0, 3000));
    ok(length($intact) > 0 && substr($out, 0, length $intact) eq $intact, "the bytes before the error are kept");
    is($i->uncompressedBytes, length $out, "and counted");
    ok(defined $i->msg && length $i->msg, "msg tells zlib's reason: " . ($i->msg // 'undef'));
    my $j = inflater($CONSUME, 15);
    my $garbage = "this is not zlib data";
    $st = $j->inflate($garbage, my $o);
    ok($st == Z_DATA_ERROR, "a bad header gives data error");
    my $ro = inflater($CONSUME, 15);
    starts_with_error(sub { $ro->inflate("constant", my $o) },
        "Compress::Raw::Zlib::Inflate::inflate input parameter cannot be read-only when ConsumeInput is specified",
        "CONSUME refuses a read-only input");
}

# Preset dictionaries.
{
    my $dict = "hello world, this is the dictionary";
    my $data = "hello world, hello dictionary, this is the data";
    my $zc = do {
        my $hex = ztest::python("c = zlib.compressobj(6, zlib.DEFLATED, 15, zdict=ins[1])\nprint((c.compress(ins[0]) + c.flush()).hex())", $data, $dict);
        chomp $hex; pack "H*", $hex;
    };
    my $i = inflater(0, 15, 4096, $dict);
    my $out;
    my $st = $i->inflate($zc, $out);
    ok($st == Z_STREAM_END && $out eq $data, "a zlib stream with a preset dictionary decodes");
    is($i->dict_adler, adler32($dict), "dict_adler is the dictionary's Adler-32");

    my $none = inflater(0, 15);
    my $o2 = "kept";
    $st = $none->inflate($zc, $o2);
    ok($st == Z_NEED_DICT && "$st" eq "need dictionary", "without the dictionary: need dictionary");
    is($none->dict_adler, 0, "dict_adler is not set then");

    my $wrong = inflater(0, 15, 4096, "another dictionary");
    $st = $wrong->inflate($zc, my $o3);
    ok($st == Z_DATA_ERROR, "a wrong dictionary is a data error");

    my $raw = do {
        my $hex = ztest::python("c = zlib.compressobj(6, zlib.DEFLATED, -15, zdict=ins[1])\nprint((c.compress(ins[0]) + c.flush()).hex())", $data, $dict);
        chomp $hex; pack "H*", $hex;
    };
    my $r = inflater(0, -15, 4096, $dict);
    $st = $r->inflate($raw, my $o4);
    ok($st == Z_STREAM_END && $o4 eq $data, "a raw stream takes its dictionary at construction");
}

# Constructors that fail.
{
    my ($i, $st) = Compress::Raw::Zlib::_inflateInit(0, 99, 4096, '');
    ok(!defined $i && $st == Z_STREAM_ERROR, "window bits zlib refuses");
    my $only = Compress::Raw::Zlib::_inflateInit(0, 15, 4096, '');
    is(ref $only, "Compress::Raw::Zlib::inflateStream", "scalar context gives the object alone");
    my ($k, $kst) = Compress::Raw::Zlib::Inflate->new(-WindowBits => -15, -ConsumeInput => 0);
    ok($kst == Z_OK && ref $k, "Compress::Raw::Zlib::Inflate->new");
}

# set_Append returns the previous state.
{
    my $i = inflater(0, 15);
    ok(!$i->set_Append(1), "set_Append: false the first time");
    ok($i->set_Append(1), "set_Append: true the second time");
    ok($i->set_Append(0), "set_Append(0) reports the set state");
    ok(!$i->set_Append(0), "and then clear");
}

# inflateReset starts a new stream.
{
    my $i = inflater($CONSUME | $CRC, 15);
    my $a = compressed("first", 15);
    my $b = compressed("second", 15);
    $i->inflate($a, my $o);
    ok($i->inflateReset == Z_OK, "inflateReset is Z_OK");
    is(join(",", $i->compressedBytes, $i->uncompressedBytes, $i->crc32), "0,0,0", "reset clears the totals and the CRC");
    my $st = $i->inflate($b, $o);
    ok($st == Z_STREAM_END && $o eq "second", "a new stream after the reset");
}

# inflateSync skips to a full-flush point.
{
    my $hex = ztest::python("c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
        . "a = c.compress(ins[0]) + c.flush(zlib.Z_FULL_FLUSH)\nb = c.compress(ins[1]) + c.flush()\n"
        . "print(len(a), (a + b).hex())", "part one " x 50, "part two " x 50);
    my ($alen, $h) = split ' ', $hex;
    my $c = pack "H*", $h;
    my $damaged = "\x07\x07\x07" . substr($c, 10);
    my $i = inflater($CONSUME, -15);
    my $st = $i->inflateSync($damaged);
    ok($st == Z_OK, "inflateSync finds the flush point");
    $st = $i->inflate($damaged, my $out);
    ok($st == Z_STREAM_END && $out eq "part two " x 50, "inflate continues after the flush point");
    my $j = inflater($CONSUME, -15);
    my $no_point = "no flush point in here at all";
    $st = $j->inflateSync($no_point);
    ok($st == Z_DATA_ERROR, "no flush point: data error");
    is($no_point, '', "and the input is all skipped");
    my $ro = inflater($CONSUME, -15);
    $st = $ro->inflateSync("read-only text");
    ok($st == Z_DATA_ERROR, "a read-only input is searched and left as it is");
}

# UTF-8 input that holds only bytes is taken as bytes; wider characters croak.
{
    my $c = compressed("bytes", 15);
    my $u = $c;
    utf8::upgrade($u);
    my $i = inflater($CONSUME, 15);
    my $st = $i->inflate($u, my $out);
    ok($st == Z_STREAM_END && $out eq "bytes", "an upgraded input inflates as bytes");
    my $w = "\x{100}";
    starts_with_error(sub { inflater(0, 15)->inflate($w, my $o) },
        "Wide character in Compress::Raw::Zlib::Inflate::inflate input parameter", "a wide character croaks");
}

done_testing();
