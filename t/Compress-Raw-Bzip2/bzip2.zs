# Compress::Raw::Bzip2 and Compress::Raw::Bunzip2 against python3's bz2 and
# bzip2 -dc (the same libbz2: the same block size and work factor give the
# same bytes).
use strict;
use Checks;
BEGIN { require "../Compress-Raw-Zlib/ztest.zm" }
use Compress::Raw::Bzip2;

sub error_is { my ($code, $message, $name) = @_; ztest::starts_with(ztest::error_of(\&$code), $message, $name) }

sub theirs {
    my ($level, @chunks) = @_;
    my $hex = ztest::python("c = bz2.BZ2Compressor($level)\nr = b''.join(c.compress(x) for x in ins) + c.flush()\nprint(r.hex())", @chunks);
    chomp $hex;
    return pack "H*", $hex;
}

sub ours {
    my ($level, @chunks) = @_;
    my ($b, $st) = Compress::Raw::Bzip2->new(1, $level);
    return "new: $st" unless $b;
    my $all = '';
    for my $chunk (@chunks) {
        $st = $b->bzdeflate($chunk, $all);
        return "bzdeflate: $st" if $st != BZ_RUN_OK && $st != BZ_OK;
    }
    $st = $b->bzclose($all);
    return "bzclose: $st" unless $st == BZ_STREAM_END;
    return $all;
}

my $text = ztest::sample(300000, 21);
my @cases = ([1, "hello"], [9, $text], [1, $text], [5, substr($text, 0, 120000), substr($text, 120000)], [2, ''], [3, "\x00" x 100000]);
for my $c (@cases) {
    my ($level, @chunks) = @$c;
    my $n = join("+", map { length } @chunks);
    ok(ours(@$c) eq theirs(@$c), "block size $level, $n bytes: python3's bytes");
}

# bzclose returns End of Stream; bzip2 -dc reads the result.
{
    my ($b, $st) = Compress::Raw::Bzip2->new(0, 9);
    ok($st == BZ_OK && "$st" eq "", "new in list context: BZ_OK, 0 and the empty string");
    my $only = Compress::Raw::Bzip2->new(0);
    is(ref $only, "Compress::Raw::Bzip2", "scalar context gives only the object");
    my ($o, $p);
    $st = $b->bzdeflate('', $o);
    ok($st == BZ_OK && $o eq '', "an empty input gives BZ_OK and an empty output");
    $st = $b->bzdeflate($text, $o);
    ok($st == BZ_RUN_OK && "$st" eq "Run OK", "bzdeflate gives Run OK");
    $st = $b->bzclose($p);
    ok($st == 4 && "$st" eq "End of Stream", "bzclose gives 4, End of Stream");
    is($b->uncompressedBytes, length $text, "uncompressedBytes");
    is($b->compressedBytes, length($o) + length($p), "compressedBytes");
    is($b->total_in_lo32, length $text, "total_in_lo32");
    is($b->total_out_lo32, length($o . $p), "total_out_lo32");
    if (system("command -v bzip2 >/dev/null 2>&1") == 0) {
        my $file = ztest::write_file($o . $p);
        ok(scalar(`bzip2 -dc < $file`) eq $text, "bzip2 -dc reads it");
        unlink $file;
    } else {
        skip('no bzip2 program here', 1);
    }
    $st = $b->bzclose($p);
    ok($st == BZ_SEQUENCE_ERROR && "$st" eq "Sequence Error", "closing twice is a sequence error");
    $st = $b->bzdeflate("more", $p);
    ok($st == BZ_SEQUENCE_ERROR, "data after the close is a sequence error");
}

# bzflush ends on Run OK; the stream goes on after it.
{
    my $b = Compress::Raw::Bzip2->new(1, 1);
    my $all = '';
    $b->bzdeflate("first part ", $all);
    my $st = $b->bzflush($all);
    ok($st == BZ_RUN_OK, "bzflush gives Run OK");
    $b->bzdeflate("second part", $all);
    $b->bzclose($all);
    is(ztest::python("out.write(bz2.decompress(ins[0]))", $all), "first part second part", "python3 reads the flushed stream");
}

# Decompression: whole, in pieces, trailing bytes, LIMIT.
{
    my $c = theirs(9, $text);
    my ($u, $st) = Compress::Raw::Bunzip2->new(0);
    ok($st == BZ_OK, "Bunzip2 new is BZ_OK");
    my $in = $c . "after";
    my $out;
    $st = $u->bzinflate($in, $out);
    ok($st == BZ_STREAM_END && "$st" eq "End of Stream", "one bzinflate call ends the stream");
    ok($out eq $text, "and gives the data");
    is($in, "after", "consume leaves the bytes after the end in the input");
    is($u->compressedBytes, length $c, "compressedBytes");
    is($u->uncompressedBytes, length $text, "uncompressedBytes");
    is($u->inflateCount, length $text, "inflateCount");

    my $keep = Compress::Raw::Bunzip2->new(0, 0);
    my $in2 = $c . "after";
    $keep->bzinflate($in2, my $o2);
    is($in2, $c . "after", "without consume the input is unchanged");

    for my $piece (1, 333, 65536) {
        my $p = Compress::Raw::Bunzip2->new(1, 1);
        my ($all, $last) = ('', BZ_OK);
        for (my $at = 0; $at < length $c; $at += $piece) {
            my $chunk = substr($c, $at, $piece);
            $last = $p->bzinflate($chunk, $all);
            last if $last != BZ_OK;
        }
        ok($last == BZ_STREAM_END && $all eq $text, "in pieces of $piece");
    }

    my $lim = Compress::Raw::Bunzip2->new(0, 1, 0, 0, 1);
    my $lin = $c;
    my ($lall, $calls, $lst) = ('', 0, BZ_OK);
    while ($calls < 100000) {
        my $o;
        $lst = $lim->bzinflate($lin, $o);
        $calls++;
        $lall .= $o;
        ok(0, "a limited call gave " . length($o) . " bytes") if length $o > 2 * 16384;
        last if $lst != BZ_OK;
    }
    ok($lst == BZ_STREAM_END && $lall eq $text, "limitOutput: all data over many calls");
    ok($calls >= int(length($text) / 16384), "limitOutput: $calls calls for " . length($text) . " bytes (step 16384)");
    error_is(sub { $lim->bzinflate("read-only", my $o) },
        "Compress::Raw::Bunzip2::bzinflate input parameter cannot be read-only when ConsumeInput is specified",
        "a read-only input with consume croaks");
    my $small = Compress::Raw::Bunzip2->new(0, 0, 1);
    $st = $small->bzinflate($c, my $so);
    ok($st == BZ_STREAM_END && $so eq $text, "the small decompressor");
}

# Corrupt data.
{
    my $c = theirs(1, $text);
    my $bad = substr($c, 0, 2000) . ("\x55" x 100) . substr($c, 2100);
    my $u = Compress::Raw::Bunzip2->new(0);
    my $st = $u->bzinflate($bad, my $o);
    ok($st == BZ_DATA_ERROR && "$st" eq "Data Error", "corrupt data gives Data Error");
    ok($u->status == BZ_DATA_ERROR && $u->status == -4, "status after corrupt data is -4");
    my $m = Compress::Raw::Bunzip2->new(0);
    my $junk = "not bzip2";
    $st = $m->bzinflate($junk, my $o2);
    ok($st == BZ_DATA_ERROR_MAGIC && "$st" eq "Magic Error", "a bad signature gives Magic Error");
    for my $cut (10, 100, length($c) - 1) {
        my $n = Compress::Raw::Bunzip2->new(0);
        my $part = substr($c, 0, $cut);
        $st = $n->bzinflate($part, my $o3);
        ok($st == BZ_OK, "a stream cut at $cut bytes waits for more (BZ_OK)");
    }
}

# Once the library has failed, it is not called again: going on with this
# damaged block, fed a byte at a time, overran libbz2's own stack.
{
    my $damaged = pack "H*", "425a6831314159265359" . "1bcd337d00a4000004feff0004980000000000feffff0004980000";
    my $u = Compress::Raw::Bunzip2->new(0, 1, 0, 0, 1);
    my ($first, @later);
    for my $at (0 .. length($damaged) - 1) {
        my $byte = substr($damaged, $at, 1);
        my $st = $u->bzinflate($byte, my $o);
        if (defined $first) { push @later, $st + 0 }
        elsif ($st < 0) { $first = $st + 0 }
    }
    ok(defined $first && $first < 0, "the damaged block is an error (" . ($first // 'none') . ")");
    ok(@later > 0 && !grep({ $_ != $first } @later), "every later call gives the same error");
    is($u->status, $first, "and status keeps it");
}

# Parameters the library refuses.
for my $c ([10, 0, "block size 10"], [0, 0, "block size 0"], [1, 251, "work factor 251"]) {
    my ($size, $work, $name) = @$c;
    my ($b, $st) = Compress::Raw::Bzip2->new(0, $size, $work);
    ok(!defined $b && $st == BZ_PARAM_ERROR && "$st" eq "Param Error", "$name: undef and Param Error");
}
{
    my ($u, $st) = Compress::Raw::Bunzip2->new(0, 1, 2);
    ok(!defined $u && $st == BZ_PARAM_ERROR, "small = 2 is refused");
}

# Constants and version.
{
    my %want = (BZ_RUN => 0, BZ_FLUSH => 1, BZ_FINISH => 2, BZ_OK => 0, BZ_RUN_OK => 1, BZ_FLUSH_OK => 2,
        BZ_FINISH_OK => 3, BZ_STREAM_END => 4, BZ_SEQUENCE_ERROR => -1, BZ_PARAM_ERROR => -2,
        BZ_MEM_ERROR => -3, BZ_DATA_ERROR => -4, BZ_DATA_ERROR_MAGIC => -5, BZ_IO_ERROR => -6,
        BZ_UNEXPECTED_EOF => -7, BZ_OUTBUFF_FULL => -8, BZ_CONFIG_ERROR => -9);
    for my $name (sort keys %want) {
        my @r = Compress::Raw::Bzip2::constant($name);
        ok(@r == 2 && !defined $r[0] && $r[1] == $want{$name}, "constant $name is $want{$name}");
    }
    for my $name ("BZ_RUN_O", "BZ_RUN_OKAY", "bz_ok", "BZ_FLUSH_OX", "") {
        my @r = Compress::Raw::Bzip2::constant($name);
        ok(@r == 1 && $r[0] eq "$name is not a valid Bzip2 macro", "constant '$name' is not valid");
    }
    my $v = ztest::python("import ctypes, ctypes.util\nlib = ctypes.CDLL(ctypes.util.find_library('bz2'))\n"
        . "lib.BZ2_bzlibVersion.restype = ctypes.c_char_p\nprint(lib.BZ2_bzlibVersion().decode())");
    chomp $v;
    is(Compress::Raw::Bzip2::bzlibversion(), $v, "bzlibversion is the library's version");
}

# Arguments and objects.
{
    my $b = Compress::Raw::Bzip2->new(0);
    my $u = Compress::Raw::Bunzip2->new(0);
    error_is(sub { $b->bzdeflate([], my $o) }, "deflate: buffer parameter is not a SCALAR reference", "an array as input");
    error_is(sub { $b->bzdeflate("x", "literal") }, "deflate: buffer parameter is read-only", "a read-only output");
    error_is(sub { $b->bzclose("literal") }, "close: buffer parameter is read-only", "bzclose: read-only output");
    error_is(sub { $b->bzflush("literal") }, "close: buffer parameter is read-only", "bzflush: read-only output");
    error_is(sub { $u->bzinflate([], my $o) }, "bzinflate: buffer parameter is not a SCALAR reference", "bzinflate: an array as input");
    error_is(sub { $b->bzdeflate("\x{100}", my $o) }, "Wide character in Compress::Raw::Bzip2::bzdeflate input parameter", "a wide character");
    my $wide = "\x{100}";
    error_is(sub { $u->bzinflate($wide, my $o) }, "Wide character in Compress::Raw::Bunzip2::bzinflate input parameter", "bzinflate: a wide character");
    error_is(sub { Compress::Raw::Bzip2::bzclose($u, my $o) }, "Compress::Raw::Bzip2::bzclose: s is not of type Compress::Raw::Bzip2", "bzclose of a decompressor");
    error_is(sub { Compress::Raw::Bunzip2::bzinflate($b, "", my $o) }, "Compress::Raw::Bunzip2::bzinflate: s is not of type Compress::Raw::Bunzip2", "bzinflate of a compressor");
    my $forged = bless \(my $n = 4096), "Compress::Raw::Bzip2";
    error_is(sub { $forged->bzdeflate("x", my $o) }, "Compress::Raw::Bzip2::bzdeflate: s is not of type Compress::Raw::Bzip2", "a forged object");
    my $gone = Compress::Raw::Bunzip2->new(0);
    $gone->DESTROY;
    error_is(sub { $gone->status }, "Compress::Raw::Bunzip2::status: s is not of type Compress::Raw::Bunzip2", "a destroyed stream");
    error_is(sub { Compress::Raw::Bzip2::DESTROY("x") }, "Compress::Raw::Bzip2::DESTROY: s is not a reference", "DESTROY needs a reference");
    my $unblessed = Compress::Raw::Bzip2::new(undef);
    is(ref $unblessed, "SCALAR", "an undefined class name gives an unblessed reference");
    my $same = $text;
    my $c = Compress::Raw::Bzip2->new(0, 1);
    $c->bzdeflate($same, $same);
    my $rest;
    $c->bzclose($rest);
    is(ztest::python("out.write(bz2.decompress(ins[0]))", $same . $rest), $text, "bzdeflate into its own input");
    my @usage = (
        ["Compress::Raw::Bzip2::new", "className, appendOut=1, blockSize100k=1, workfactor=0, verbosity=0"],
        ["Compress::Raw::Bunzip2::new", "className, appendOut=1, consume=1, small=0, verbosity=0, limitOutput=0"],
        ["Compress::Raw::Bzip2::bzdeflate", "s, buf, output"], ["Compress::Raw::Bzip2::bzclose", "s, output"],
        ["Compress::Raw::Bzip2::bzflush", "s, output"], ["Compress::Raw::Bzip2::total_in_lo32", "s"],
        ["Compress::Raw::Bunzip2::bzinflate", "s, buf, output"], ["Compress::Raw::Bunzip2::status", "s"],
        ["Compress::Raw::Bzip2::constant", "sv"], ["Compress::Raw::Bzip2::bzlibversion", ""],
        ["Compress::Raw::Bunzip2::DispStream", "s, message=NULL"],
    );
    for my $us (@usage) {
        my ($full, $params) = @$us;
        no strict 'refs';
        my $err = ztest::error_of(sub { &$full(1, 2, 3, 4, 5, 6, 7, 8, 9) });
        ztest::starts_with($err, "Usage: $full($params)", "usage of $full");
    }
}

# The dump, from a child (it writes to the C library's standard output).
{
    my $out = `$^X -e 'use Compress::Raw::Bzip2; my \$b = Compress::Raw::Bunzip2->new(0, 1, 0, 0, 1); \$b->DispStream("msg")'`;
    my @lines = split /\n/, $out;
    ok(scalar($lines[0] =~ /^DispStream 0x[0-9a-f]+ - msg $/), "the dump's first line");
    ok((grep { $_ eq "    bufsize          16384" } @lines), "the growth step is 16384");
    ok((grep { $_ eq "    flags            0x18" } @lines), "limitOutput sets CONSUME and LIMIT");
    ok((grep { $_ eq "           APPEND    Disabled" } @lines), "APPEND disabled");
    ok((grep { $_ eq "           LIMIT     Enabled" } @lines), "LIMIT enabled");
}

done_testing();
