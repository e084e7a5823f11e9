# Deflate streams against python3's zlib, which uses the same libz: the
# same parameters and the same sequence of data and flushes give the same
# bytes.  Strategies and flush modes are named in the cases: our side takes
# the module's constant of that name, python3 its zlib's, so a wrong
# constant shows as different bytes; the constants are also compared.
# Also gzip -dc for the gzip wrapper, the flags, the counters, dictionaries,
# reset, parameter changes and tuning.
use strict;
use Checks;
BEGIN { require "./ztest.zm" }
use Compress::Raw::Zlib;

# The module's constant of that name.
sub constant_of {
    my ($name) = @_;
    my $sub = Compress::Raw::Zlib->can($name) or die "no constant $name\n";
    return $sub->();
}

# Compresses with our stream: ops are [d => data] and [f => flush mode name];
# the strategy is a name too.
sub ours {
    my ($level, $wbits, $memlevel, $strategy, $dict, @ops) = @_;
    my ($d, $st) = Compress::Raw::Zlib::_deflateInit(0, $level, Z_DEFLATED, $wbits, $memlevel,
        constant_of($strategy), 64, $dict);
    return "init failed: $st" unless $d;
    my $all = '';
    for my $op (@ops) {
        my $out;
        $st = $op->[0] eq 'd' ? $d->deflate($op->[1], $out) : $d->flush($out, constant_of($op->[1]));
        return "failed: $st" if $st != Z_OK;
        $all .= $out;
    }
    return $all;
}

# The same with python3's compressobj.
sub theirs {
    my ($level, $wbits, $memlevel, $strategy, $dict, @ops) = @_;
    my @inputs = ($dict);
    my @steps;
    for my $op (@ops) {
        if ($op->[0] eq 'd') { push @inputs, $op->[1]; push @steps, "r += c.compress(ins[$#inputs])" }
        else { push @steps, "r += c.flush(zlib.$op->[1])" }
    }
    my $zdict = length $dict ? ", zdict=ins[0]" : "";
    my $hex = ztest::python(
        "c = zlib.compressobj($level, zlib.DEFLATED, $wbits, $memlevel, zlib.$strategy$zdict)\nr = b''\n"
        . join("\n", @steps) . "\nprint(r.hex())", @inputs);
    chomp $hex;
    return pack "H*", $hex;
}

my $text = ztest::sample(20000, 7);
my $small = "hello, hello, hello world";
my @cases = (
    # level, windowBits, memLevel, strategy, dictionary, ops
    [6, 15, 8, 'Z_DEFAULT_STRATEGY', '', [d => "hello"], [f => 'Z_FINISH']],
    [9, 15, 9, 'Z_DEFAULT_STRATEGY', '', [d => $text], [f => 'Z_FINISH']],
    [1, -15, 8, 'Z_DEFAULT_STRATEGY', '', [d => $text], [f => 'Z_SYNC_FLUSH'], [d => $small], [f => 'Z_FINISH']],
    [0, 15, 8, 'Z_DEFAULT_STRATEGY', '', [d => $text], [f => 'Z_FINISH']],
    [6, 31, 8, 'Z_DEFAULT_STRATEGY', '', [d => $small], [d => $text], [f => 'Z_FULL_FLUSH'], [d => $small], [f => 'Z_FINISH']],
    [6, 9, 1, 'Z_FILTERED', '', [d => $text], [f => 'Z_PARTIAL_FLUSH'], [f => 'Z_FINISH']],
    [6, 15, 8, 'Z_HUFFMAN_ONLY', '', [d => $text], [f => 'Z_BLOCK'], [f => 'Z_FINISH']],
    [6, 15, 8, 'Z_RLE', '', [d => "a" x 5000 . $small], [f => 'Z_FINISH']],
    [6, 15, 8, 'Z_FIXED', '', [d => $text], [f => 'Z_FINISH']],
    [6, 15, 8, 'Z_DEFAULT_STRATEGY', 'hello world', [d => $small], [f => 'Z_FINISH']],
    [6, -12, 8, 'Z_DEFAULT_STRATEGY', $small, [d => $small], [f => 'Z_FINISH']],
    [-1, 15, 8, 'Z_DEFAULT_STRATEGY', '', [d => ''], [f => 'Z_SYNC_FLUSH'], [d => ''], [f => 'Z_FINISH']],
);
for my $i (0 .. $#cases) {
    my @c = @{ $cases[$i] };
    my $name = "case $i: level $c[0], windowBits $c[1], strategy $c[3]";
    ok(ours(@c) eq theirs(@c), "$name gives python3's bytes");
}

# The constants the cases name, and the rest python3's zlib has, are its
# values (python3 calls Z_DEFLATED plain DEFLATED).
{
    my @names = qw(Z_DEFAULT_STRATEGY Z_FILTERED Z_HUFFMAN_ONLY Z_RLE Z_FIXED
                   Z_NO_FLUSH Z_PARTIAL_FLUSH Z_SYNC_FLUSH Z_FULL_FLUSH Z_FINISH Z_BLOCK
                   Z_NO_COMPRESSION Z_BEST_SPEED Z_BEST_COMPRESSION Z_DEFAULT_COMPRESSION
                   Z_DEFLATED MAX_WBITS);
    my @python_names = map { $_ eq 'Z_DEFLATED' ? 'DEFLATED' : $_ } @names;
    my @theirs = split ' ', ztest::python("print(' '.join(str(getattr(zlib, n)) for n in '@python_names'.split()))");
    my @wrong = grep { constant_of($names[$_]) != $theirs[$_] } 0 .. $#names;
    ok(@theirs == @names && !@wrong, "the constants are python3's zlib values")
        or print map { "# $names[$_]: ours " . constant_of($names[$_]) . ", python3 $theirs[$_]\n" } @wrong;
}

# The gzip wrapper is what gzip reads.
{
    my $gz = ours(6, 31, 8, 'Z_DEFAULT_STRATEGY', '', [d => $text], [f => 'Z_FINISH']);
    my $file = ztest::write_file($gz);
    is(scalar `gzip -dc < $file`, $text, "gzip -dc reads windowBits 31 output");
    unlink $file;
}

# A fresh stream: status values, scalar context, accessors.
{
    my ($d, $st) = Compress::Raw::Zlib::_deflateInit(0, 3, Z_DEFLATED, 15, 8, Z_FILTERED, 4096, '');
    ok($st == 0 && "$st" eq "", "a good status is 0 and the empty string");
    is(ref $d, "Compress::Raw::Zlib::deflateStream", "the class of a deflate stream");
    my $only = Compress::Raw::Zlib::_deflateInit(0, 3, Z_DEFLATED, 15, 8, 0, 4096, '');
    is(ref $only, "Compress::Raw::Zlib::deflateStream", "scalar context gives the object alone");
    is(join(",", $d->get_Level, $d->get_Strategy, $d->get_Bufsize, $d->status, $d->total_in, $d->total_out),
       "3,1,4096,0,0,0", "get_Level, get_Strategy, get_Bufsize, status, total_in, total_out");
    ok(!defined $d->msg, "msg is undef while zlib has none");
    my ($bad, $bst) = Compress::Raw::Zlib::_deflateInit(0, 42, Z_DEFLATED, 15, 8, 0, 4096, '');
    ok(!defined $bad && $bst == Z_STREAM_ERROR && "$bst" eq "stream error", "a level zlib refuses gives undef and stream error");
    my ($bad2, $bst2) = Compress::Raw::Zlib::_deflateInit(0, 6, Z_DEFLATED, 99, 8, 0, 4096, '');
    ok(!defined $bad2 && $bst2 == Z_STREAM_ERROR, "window bits zlib refuses");
    my ($bad3, $bst3) = Compress::Raw::Zlib::_deflateInit(0, 6, Z_DEFLATED, 31, 8, 0, 4096, 'dict');
    ok(!defined $bad3 && $bst3 == Z_STREAM_ERROR, "a dictionary with the gzip wrapper is refused");
}

# Empty input, APPEND, counters and checksums.
{
    my $d = Compress::Raw::Zlib::_deflateInit(0, 6, Z_DEFLATED, 15, 8, 0, 16, '');
    my $out = "old";
    my $st = $d->deflate('', $out);
    ok($st == Z_OK && $out eq '', "deflate of nothing gives Z_OK and empties the output");
    my $u;
    $st = $d->deflate(undef, $u);
    ok($st == Z_OK && defined $u && $u eq '', "an undefined input is an empty one, an undefined output becomes ''");

    my $flags = Compress::Raw::Zlib::FLAG_APPEND | Compress::Raw::Zlib::FLAG_CRC | Compress::Raw::Zlib::FLAG_ADLER;
    my $a = Compress::Raw::Zlib::_deflateInit($flags, 6, Z_DEFLATED, 15, 8, 0, 16, '');
    my $acc = "prefix";
    $a->deflate($text, $acc);
    my $after_deflate = length $acc;
    $a->flush($acc);
    is(substr($acc, 0, 6), "prefix", "APPEND keeps what the output held");
    is($a->compressedBytes, length($acc) - 6, "compressedBytes counts only the new bytes");
    is($a->uncompressedBytes, length $text, "uncompressedBytes counts the input");
    is($a->total_in, length $text, "total_in");
    is($a->total_out, length($acc) - 6, "total_out");
    is($a->crc32, crc32($text), "the running CRC-32 is that of the data");
    is($a->adler32, adler32($text), "the running Adler-32 is that of the data");
    is(substr($acc, 6), ours(6, 15, 8, 'Z_DEFAULT_STRATEGY', '', [d => $text], [f => 'Z_FINISH']), "small growth steps give the same bytes");
    my $again;
    my $st2 = $a->flush($again);
    ok($st2 == Z_OK, "flush after the end is still Z_OK");
    my $bad = $a->flush($again, 99);
    ok($bad == Z_STREAM_ERROR && "$bad" eq "stream error", "an unknown flush mode is a stream error");
    is($a->status, Z_STREAM_ERROR, "status is the last zlib status");
}

# deflateReset starts a new stream with the same parameters and flags.
{
    my $d = Compress::Raw::Zlib::_deflateInit(Compress::Raw::Zlib::FLAG_CRC, 6, Z_DEFLATED, 15, 8, 0, 4096, '');
    my ($o, $p);
    $d->deflate("first stream", $o);
    $d->flush($p);
    my $st = $d->deflateReset;
    ok($st == Z_OK, "deflateReset is Z_OK");
    is(join(",", $d->compressedBytes, $d->uncompressedBytes, $d->crc32), "0,0,0", "reset clears the totals and the CRC");
    $d->deflate($small, $o);
    $d->flush($p);
    is($o . $p, ours(6, 15, 8, 'Z_DEFAULT_STRATEGY', '', [d => $small], [f => 'Z_FINISH']), "after a reset the stream starts afresh");
}

# A preset dictionary gives dict_adler its Adler-32.
{
    my $d = Compress::Raw::Zlib::_deflateInit(0, 6, Z_DEFLATED, 15, 8, 0, 4096, "hello world");
    is($d->dict_adler, adler32("hello world"), "dict_adler is the dictionary's Adler-32");
}

# Changing the parameters between data calls: the output stays one valid
# stream (python3 decompresses it), the first byte held back by the change
# comes first, and the new level applies.
{
    for my $case ([6, 1], [1, 9], [0, 6], [9, 0], [6, 7]) {
        my ($from, $to) = @$case;
        my $d = Compress::Raw::Zlib::_deflateInit(0, $from, Z_DEFLATED, 15, 8, 0, 4096, '');
        my $all = '';
        my $o;
        $d->deflate(substr($text, 0, 9000), $o);
        $all .= $o;
        my $st = $d->_deflateParams(1, $to, 0, 0);
        ok($st == Z_OK, "deflateParams $from -> $to is Z_OK");
        is($d->get_Level, $to, "the level is now $to");
        # Twice in a row: nothing held back may be lost.
        $st = $d->_deflateParams(2, 0, Z_FILTERED, 0);
        ok($st == Z_OK, "a second change at once is Z_OK");
        $d->deflate(substr($text, 9000), $o);
        $all .= $o;
        $d->flush($o);
        $all .= $o;
        is(ztest::python("out.write(zlib.decompress(ins[0]))", $all), $text, "level $from -> $to: python3 decompresses it");
    }
    my $d = Compress::Raw::Zlib::_deflateInit(0, 6, Z_DEFLATED, 15, 8, 0, 4096, '');
    my $st = $d->_deflateParams(4, 0, 0, 123);
    is($d->get_Bufsize, 123, "bit 4 changes the growth step");
    is($d->get_Level, 6, "the level stays");
    $st = $d->_deflateParams(1, 42, 0, 0);
    ok($st == Z_STREAM_ERROR, "a level zlib refuses is a stream error");
    ok($d->deflateParams(-Level => 2) == Z_OK, "deflateParams with named options");
    is($d->get_Level, 2, "... changes the level");
}

# A change held back in the stream before an empty deflate is delivered.
{
    my $d = Compress::Raw::Zlib::_deflateInit(0, 6, Z_DEFLATED, -15, 8, 0, 4096, '');
    my ($o, $held);
    $d->deflate($text, $o);
    $d->_deflateParams(1, 1, 0, 0);
    $d->deflate('', $held);
    ok(length($held) > 0, "the output of a parameter change comes with the next deflate");
    my $rest;
    $d->flush($rest);
    is(ztest::python("out.write(zlib.decompress(ins[0], -15))", $o . $held . $rest), $text, "and the stream is whole");
}

# deflateTune returns zlib's plain result.
{
    my $d = Compress::Raw::Zlib::_deflateInit(0, 6, Z_DEFLATED, 15, 8, 0, 4096, '');
    my $r = $d->deflateTune(4, 4, 8, 16);
    ok($r == 0 && "$r" eq "0", "deflateTune gives a plain 0");
    my ($o, $p);
    $d->deflate($text, $o);
    $d->flush($p);
    is(ztest::python("out.write(zlib.decompress(ins[0]))", $o . $p), $text, "a tuned stream decompresses");
}

# The named-option constructor of the script half.
{
    my ($d, $st) = Compress::Raw::Zlib::Deflate->new(-Level => 9, -WindowBits => -15, -AppendOutput => 1);
    ok($st == Z_OK && $d->get_Level == 9, "Compress::Raw::Zlib::Deflate->new");
}

done_testing();
