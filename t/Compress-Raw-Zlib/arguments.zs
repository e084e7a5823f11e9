# The argument rules every stream method shares: buffer arguments, status
# values, object checks (wrong class, forged or destroyed objects), usage
# messages, and the dump.
use strict;
use Checks;
BEGIN { require "./ztest.zm" }
use Compress::Raw::Zlib;

sub error_is { my ($code, $message, $name) = @_; ztest::starts_with(ztest::error_of(\&$code), $message, $name) }

my $d = Compress::Raw::Zlib::_deflateInit(0, 6, Z_DEFLATED, 15, 8, 0, 4096, '');
my $i = Compress::Raw::Zlib::_inflateInit(0, 15, 4096, '');
my $s = Compress::Raw::Zlib::_inflateScanInit(0, 15, 4096, '');

# Status values: the code as a number, the text as a string.
{
    my @status = ([$d->deflate("x", my $o), 0, ""], [$d->flush(my $p, 99), -2, "stream error"]);
    my $bad = "garbage!";
    push @status, [$i->inflate($bad, my $q), -3, "data error"];
    for my $c (@status) {
        my ($st, $num, $text) = @$c;
        ok($st == $num && "$st" eq $text, "status $num is '$text' as a string");
    }
}

# Input buffers.
{
    my @bad = (
        [sub { $d->deflate([], my $o) }, "deflate: buffer parameter is not a SCALAR reference"],
        [sub { $d->deflate({}, my $o) }, "deflate: buffer parameter is not a SCALAR reference"],
        [sub { $d->deflate(sub { 1 }, my $o) }, "deflate: buffer parameter is not a SCALAR reference"],
        [sub { $d->deflate(\*STDOUT, my $o) }, "deflate: buffer parameter is not a SCALAR reference"],
        [sub { $d->deflate(\\"x", my $o) }, "deflate: buffer parameter is a reference to a reference"],
        [sub { $i->inflate([], my $o) }, "inflate: buffer parameter is not a SCALAR reference"],
        [sub { $s->scan([]) }, "inflateScan: buffer parameter is not a SCALAR reference"],
        [sub { $i->inflateSync([]) }, "inflateSync: buffer parameter is not a SCALAR reference"],
        [sub { Compress::Raw::Zlib::crc32([]) }, "crc32: buffer parameter is not a SCALAR reference"],
        [sub { Compress::Raw::Zlib::adler32(\\"x") }, "adler32: buffer parameter is a reference to a reference"],
        [sub { $d->deflate("\x{100}", my $o) }, "Wide character in Compress::Raw::Zlib::Deflate::deflate input parameter"],
        [sub { $s->scan("\x{100}") }, "Wide character in Compress::Raw::Zlib::InflateScan::scan input parameter"],
        [sub { $i->inflateSync("\x{100}") }, "Wide character in Compress::Raw::Zlib::Inflate::inflateSync"],
    );
    for my $c (@bad) { error_is($c->[0], $c->[1], $c->[1]) }
    my $undef;
    $d->deflate($undef, my $o);
    ok(!defined $undef, "an undefined input stays undefined");
    my $text = "by reference";
    my ($r1, $r2);
    $d->deflate(\$text, $r1);
    $d->deflate($text, $r2);
    is($r1, $r2, "an input given by reference is the same input");
}

# Output buffers.
{
    error_is(sub { $d->deflate("x", "literal") }, "deflate: buffer parameter is read-only", "a read-only output croaks");
    error_is(sub { $d->flush("literal") }, "flush: buffer parameter is read-only", "flush: read-only output");
    error_is(sub { $i->inflate("", "literal") }, "inflate: buffer parameter is read-only", "inflate: read-only output");
    error_is(sub { $d->deflate("x", []) }, "deflate: buffer parameter is not a SCALAR reference", "an array reference as output");
    error_is(sub { $d->deflate("x", \\my $z) }, "deflate: buffer parameter is a reference to a reference", "a reference to a reference as output");
    error_is(sub { $d->deflate("x", *STDOUT) }, "deflate: buffer parameter is not a SCALAR reference", "a glob as output");
    my $u;
    my $ref = \$u;
    my $e = Compress::Raw::Zlib::_deflateInit(0, 6, Z_DEFLATED, 15, 8, 0, 4096, '');
    $e->deflate('', $ref);
    ok(defined $u && $u eq '', "a reference to an undefined output becomes an empty string");
    my $wide = "\x{263a}";
    $e->deflate("abc", $wide);
    ok(!utf8::is_utf8($wide), "a UTF-8 output loses the flag");
    my $num = 42;
    $e->deflate("abc", $num);
    $e->flush($num);
    ok(length($num) > 0, "a number as output becomes a string");
    my $f = Compress::Raw::Zlib::_deflateInit(Compress::Raw::Zlib::FLAG_APPEND, 6, Z_DEFLATED, 15, 8, 0, 4096, '');
    my $wide2 = "\x{e9}";
    utf8::upgrade($wide2);
    $f->deflate("", $wide2);
    is(unpack("H*", $wide2), "c3a9", "an appended UTF-8 output keeps its stored bytes");
}

# The same value as input and output.
{
    my $e = Compress::Raw::Zlib::_deflateInit(0, 6, Z_DEFLATED, 15, 8, 0, 16, '');
    my $data = ztest::sample(20000, 4);
    my $same = $data;
    my $st = $e->deflate($same, $same);
    my $rest;
    $e->flush($rest);
    my $out = Compress::Raw::Zlib::_inflateInit(0, 15, 4096, '');
    my $back;
    my $c = $same . $rest;
    $out->inflate($c, $back);
    ok($st == Z_OK && $back eq $data, "deflate into its own input compresses the input");
    my $in = Compress::Raw::Zlib::_inflateInit(Compress::Raw::Zlib::FLAG_CONSUME_INPUT, 15, 16, '');
    my $both = $same . $rest;
    $st = $in->inflate($both, $both);
    ok($st == Z_STREAM_END && $both eq $data, "inflate into its own input decompresses the input");
}

# Objects: wrong class, forged, destroyed.
{
    my @methods = (
        ["Compress::Raw::Zlib::deflateStream", "deflate", "x", my $o1],
        ["Compress::Raw::Zlib::deflateStream", "flush", my $o2],
        ["Compress::Raw::Zlib::deflateStream", "get_Level"],
        ["Compress::Raw::Zlib::inflateStream", "inflate", "x", my $o3],
        ["Compress::Raw::Zlib::inflateStream", "msg"],
        ["Compress::Raw::Zlib::inflateScanStream", "scan", "x"],
        ["Compress::Raw::Zlib::inflateScanStream", "getEndOffset"],
        ["Compress::Raw::Zlib::inflateScanStream", "status"],
    );
    my $forged_inflate = bless \(my $n = 12345), "Compress::Raw::Zlib::inflateStream";
    for my $m (@methods) {
        my ($class, $method, @args) = @$m;
        my $full = "${class}::$method";
        my $message = "$full: s is not of type $class";
        no strict 'refs';
        error_is(sub { &$full("a string", @args) }, $message, "$method refuses a string");
        error_is(sub { &$full($class eq "Compress::Raw::Zlib::deflateStream" ? $i : $d, @args) }, $message, "$method refuses another class");
        my $forged = bless \(my $addr = 0 + $$d + 8), $class;
        error_is(sub { &$full($forged, @args) }, $message, "$method refuses a forged object");
    }
    # A deflate record blessed into the inflate class is still no inflate stream.
    my $mixed = bless \(my $a = $$d), "Compress::Raw::Zlib::inflateStream";
    error_is(sub { $mixed->inflate("x", my $o) }, "Compress::Raw::Zlib::inflateStream::inflate: s is not of type",
        "a record of another kind is refused");

    my $gone = Compress::Raw::Zlib::_deflateInit(0, 6, Z_DEFLATED, 15, 8, 0, 4096, '');
    $gone->DESTROY;
    error_is(sub { $gone->deflate("x", my $o) }, "Compress::Raw::Zlib::deflateStream::deflate: s is not of type",
        "a destroyed stream is refused");
    ok(ztest::error_of(sub { $gone->DESTROY }) eq '', "destroying twice is harmless");
    error_is(sub { Compress::Raw::Zlib::deflateStream::DESTROY("x") },
        "Compress::Raw::Zlib::deflateStream::DESTROY: s is not a reference", "DESTROY needs a reference");
    undef $gone;
    ok(1, "and the object's own DESTROY later is harmless too");
}

# The stream object survives magic that drops it while the method runs.
{
    package DropOnFetch;
    sub TIESCALAR { my ($class, $holder) = @_; bless { holder => $holder }, $class }
    sub FETCH { my $self = shift; undef ${ $self->{holder} }; "tied input" }
    package main;
    my $e = Compress::Raw::Zlib::_deflateInit(0, 6, Z_DEFLATED, 15, 8, 0, 4096, '');
    my $holder = \$e;
    tie my $input, 'DropOnFetch', $holder;
    my $st = $e->deflate($input, my $o);
    ok($st == Z_OK && !defined $e, "a stream freed by an argument's magic is kept until the call ends");
}

# Usage messages of the methods.
{
    my @usage = (
        ["deflateStream::deflate", "s, buf, output"], ["deflateStream::flush", "s, output, f=Z_FINISH"],
        ["deflateStream::deflateReset", "s"], ["deflateStream::_deflateParams", "s, flags, level, strategy, bufsize"],
        ["deflateStream::deflateTune", "s, good_length, max_lazy, nice_length, max_chain"],
        ["deflateStream::get_Level", "s"], ["deflateStream::DispStream", "s, message=NULL"],
        ["deflateStream::DESTROY", "s"],
        ["inflateStream::inflate", "s, buf, output, eof=FALSE"], ["inflateStream::inflateSync", "s, buf"],
        ["inflateStream::set_Append", "s, mode"], ["inflateStream::inflateReset", "s"],
        ["inflateStream::total_out", "s"],
        ["inflateScanStream::scan", "s, buf, out=NULL, eof=FALSE"],
        ["inflateScanStream::resetLastBlockByte", "s, byte"],
        ["inflateScanStream::_createDeflateStream", "inf_s, flags, level, method, windowBits, memLevel, strategy, bufsize"],
        ["inflateScanStream::getLastBlockOffset", "s"],
    );
    for my $u (@usage) {
        my ($name, $params) = @$u;
        my $full = "Compress::Raw::Zlib::$name";
        no strict 'refs';
        my $err = ztest::error_of(sub { &$full() });
        $err = ztest::error_of(sub { &$full(1, 2, 3, 4, 5, 6, 7, 8, 9) }) if $err eq '';
        ztest::starts_with($err, "Usage: $full($params)", "usage of $name");
    }
}

# The dump goes to the C library's standard output: run it in a child.
{
    my $out = `$^X -e 'use Compress::Raw::Zlib; my \$d = Compress::Raw::Zlib::_deflateInit(3, 6, 8, -15, 8, 0, 4096, ""); \$d->DispStream("hi"); Compress::Raw::Zlib::inflateStream::DispStream(bless \\(my \$z = 0), "Compress::Raw::Zlib::inflateStream")'`;
    my @lines = split /\n/, $out;
    ok(scalar($lines[0] =~ /^DispStream 0x[0-9a-f]+- hi $/), "the first line names the record and the message");
    ok((grep { $_ eq "    zip_mode         1" } @lines), "zip_mode of a raw stream");
    ok((grep { $_ eq "    bufsize          4096" } @lines), "bufsize");
    ok((grep { $_ eq "    flags            0x3" } @lines), "flags");
    ok((grep { $_ eq "           APPEND    Enabled" } @lines), "APPEND enabled");
    ok((grep { $_ eq "           CRC32     Enabled" } @lines), "CRC32 enabled");
    ok((grep { $_ eq "           ADLER32   Disabled" } @lines), "ADLER32 disabled");
    ok((grep { $_ eq "    crc32            0x0" } @lines), "crc32");
    ok((grep { $_ eq "    adler32          0x0" } @lines), "adler32 not kept");
    ok((grep { $_ eq "    stream pointer is NULL" } @lines), "a null record");
}

done_testing();
