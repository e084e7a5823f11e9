# The :encoding layer: reading and writing through table, UTF-8 and UTF-16
# codecs, characters split across the layer's 1024-byte reads, the fallback
# variable, unknown encodings, codecs that need whole lines or hold text
# back, tell and close with text left, duplicated handles.  File contents
# are byte strings taken from python3's codecs (utf-16-be with a BOM,
# utf-8, latin-1); written files are compared with the same.
use strict;
use Checks;
use Encode ();

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

my $dir = "/tmp/zarn-encoding-layer-$$";
mkdir $dir or die "mkdir $dir: $!";
END { if ($dir) { unlink glob("$dir/*"); rmdir $dir } }

sub spew { my ($name, $bytes) = @_; open my $f, '>:raw', "$dir/$name" or die $!; print $f $bytes; close $f or die $!; "$dir/$name" }
sub slurp_raw { my ($path) = @_; open my $f, '<:raw', $path or die $!; local $/; my $b = <$f>; $b = '' unless defined $b; $b }
sub slurp_as {
    my ($layer, $path) = @_;
    open my $f, "<:encoding($layer)", $path or return undef;
    local $/;
    my $t = <$f>;
    close $f;
    return defined $t ? $t : '';
}
sub write_as {
    my ($layer, $name, @text) = @_;
    my $path = "$dir/$name";
    open my $f, ">:encoding($layer)", $path or die "open $layer: $!";
    print $f @text;
    close $f or die "close: $!";
    return slurp_raw($path);
}

# Reading: [encoding, file bytes, expected text]
my $smiley_16 = "\xfe\xff\x00\x41\x26\x3a";                     # python3: BOM + utf-16-be of "A\x{263a}"
my $pair_file = "\xfe\xff" . ("\x00\x41" x 510) . "\xd8\x3d\xde\x00" . "\x00\x42";  # the pair straddles byte 1024
my $utf8_file = ('a' x 1023) . "\xe2\x98\xba" . "z\n";          # the 3-byte character straddles byte 1024
my @read = (
    ['UTF-16', $smiley_16, "A\x{263a}"],
    ['UTF-16', $pair_file, ('A' x 510) . "\x{1f600}B"],
    ['UTF-16BE', "\x00\x41" x 2000, 'A' x 2000],
    ['UTF-8', $utf8_file, ('a' x 1023) . "\x{263a}z\n"],
    ['utf8', "caf\xc3\xa9\n" x 400, "caf\x{e9}\n" x 400],
    ['iso-8859-1', "\x63\xe9", "c\x{e9}"],
    ['ascii', "a\x80b", "a\\x80b"],
    ['UTF-32LE', "\x00\xf6\x01\x00" x 300, "\x{1f600}" x 300],
);
for my $case (@read) {
    my ($enc, $bytes, $want) = @$case;
    my $path = spew('in', $bytes);
    is(slurp_as($enc, $path), $want, "read " . length($bytes) . " bytes of $enc");
}

# A layer below that hands over one byte at a time splits every unit, pair
# and mark: each character still arrives whole, the BOM is consumed once.
{
    package Test::Trickle;
    sub PUSHED { bless {}, shift }
    sub FILL { my ($obj, $fh) = @_; my $c; return read($fh, $c, 1) ? $c : undef }
    package main;
    my $path = spew('trickle', "\xfe\xff\x00A\xd8\x3d\xde\x00\x26\x3a\x00\n");
    is(slurp_as('UTF-16', $path), "A\x{1f600}\x{263a}\n", 'read one byte at a time (UTF-16)');
    open my $f, '<:via(Test::Trickle):encoding(UTF-16)', $path or die $!;
    local $/;
    is(scalar <$f>, "A\x{1f600}\x{263a}\n", 'through a via layer below');
    close $f;
    $path = spew('trickle8', "\xe2\x98\xba\xf0\x9f\x98\x80\xc3\xa9");
    open $f, '<:via(Test::Trickle):encoding(UTF-8)', $path or die $!;
    is(scalar <$f>, "\x{263a}\x{1f600}\x{e9}", 'UTF-8 one byte at a time');
}

# An in-memory handle below.
{
    my $data = "\xff\xfeA\x00\n\x00";
    open my $f, '<:encoding(UTF-16)', \$data or die $!;
    is(scalar <$f>, "A\n", 'reading an in-memory UTF-16 string');
}

# Reading line by line sees the same characters.
{
    my $path = spew('lines', $utf8_file . "second\n");
    open my $f, '<:encoding(UTF-8)', $path or die $!;
    my @lines = <$f>;
    ok(@lines == 2 && $lines[0] eq ('a' x 1023) . "\x{263a}z\n" && $lines[1] eq "second\n", 'line reads across the split');
    ok(close($f), 'close after reading everything');
}

# Writing: [encoding, text, expected bytes]
my @write = (
    ['iso-8859-1', "caf\x{e9}", "caf\xe9"],                     # python3: latin-1
    ['UTF-8', "\x{263a}\n", "\xe2\x98\xba\n"],
    ['UTF-16', "A\x{263a}", $smiley_16],
    ['UTF-16LE', "\x{1f600}", "\x3d\xd8\x00\xde"],              # python3: utf-16-le
    ['ascii', "\x{263a}", "\\x{263a}"],
    ['UTF-16', ('x' x 1500) . "\x{263a}", "\xfe\xff" . ("\x00x" x 1500) . "\x26\x3a"],
);
for my $case (@write) {
    my ($enc, $text, $want) = @$case;
    is(write_as($enc, 'out', $text), $want, "write " . length($text) . " characters as $enc");
}
is(write_as('UTF-16', 'out', 'A', 'B'), "\xfe\xff\x00A\x00B", 'a stream carries one BOM');
{
    # Many small prints across several buffer flushes keep one BOM.
    my $got = write_as('UTF-16', 'out', map { "\x{263a}" } 1 .. 700);
    is($got, "\xfe\xff" . ("\x26\x3a" x 700), 'one BOM across flushes');
}

# binmode STDOUT pushes the layer onto a standard handle.
{
    my $path = "$dir/stdout";
    open my $saved, '>&', \*STDOUT or die $!;
    open STDOUT, '>', $path or die $!;
    binmode STDOUT, ':encoding(UTF-8)';
    print "\x{e9}\x{263a}";
    close STDOUT;
    open STDOUT, '>&', $saved or die $!;
    is(slurp_raw($path), "\xc3\xa9\xe2\x98\xba", 'binmode STDOUT, ":encoding(UTF-8)"');
}

# An unknown encoding.
{
    @warnings = ();
    $! = 0;
    my $ok = open my $f, '<:encoding(no-such-thing)', spew('x', 'x');
    ok(!$ok && $! + 0 == 22, 'open fails with EINVAL') or print "# errno ", $! + 0, "\n";
    ok(@warnings == 1 && $warnings[0] =~ /^Cannot find encoding "no-such-thing" at /, 'and warns')
        or print "# @warnings\n";
    @warnings = ();
}

# The fallback variable: a croaking check, and the LEAVE_SRC bit, which the
# layer cannot use (it would read and write the same data again).
{
    local $ZarnIO::encoding::fallback = Encode::FB_CROAK;
    open my $f, '>:encoding(ascii)', "$dir/croak" or die $!;
    print $f "ok \x{263a}";
    eval { close $f };
    like($@, qr/^"\\x\{263a\}" does not map to ascii at /, 'FB_CROAK: the flush croaks');
}
{
    local $ZarnIO::encoding::fallback = Encode::FB_ZARNQQ;
    is(write_as('ascii', 'out', "a\x{263a}b"), "a\\x{263a}b", 'FB_ZARNQQ writes the escape once');
    is(slurp_as('ascii', spew('in', "a\x80b")), "a\\x80b", 'FB_ZARNQQ reads the byte once');
    local $ZarnIO::encoding::fallback = sub { '?' };
    is(write_as('ascii', 'out', "a\x{263a}b"), "a\\x{263a}b", 'a callback fallback writes once');
}
{
    # A stopping check meets a bad first byte: the read ends, nothing loops.
    local $ZarnIO::encoding::fallback = Encode::FB_QUIET;
    is(slurp_as('ascii', spew('in', "ab\x80" . ('c' x 3000))), 'ab', 'FB_QUIET: reading stops at the bad byte');
    is(slurp_as('ascii', spew('in', "\x80" . ('c' x 3000))), '', 'FB_QUIET: a bad first byte');
}

# A codec that holds the last character back: tell and close report it.
{
    package Test::HoldBack;
    sub name { 'holdback' }
    sub renew { $_[0] }
    sub needs_lines { 0 }
    sub encode { my $s = $_[1]; $_[1] = substr($s, -1); return substr($s, 0, -1) }
    sub decode { my $b = $_[1]; $_[1] = ''; return $b }
    package main;
    Encode::define_encoding(bless({}, 'Test::HoldBack'), 'holdback');
    open my $f, '>:encoding(holdback)', "$dir/hold" or die $!;
    print $f 'abc';
    eval { tell $f };
    like($@, qr/^Cannot tell at partial character at /, 'tell with text held back');
    eval { close $f };
    like($@, qr/^Close with partial character at /, 'close with text held back');
    is(slurp_raw("$dir/hold"), 'ab', 'what was converted reached the file');
}

# A codec that needs whole lines gets only whole lines.
{
    package Test::Lines;
    our @chunks;
    sub name { 'lines' }
    sub renew { $_[0] }
    sub needs_lines { 1 }
    sub decode { my $b = $_[1]; push @chunks, $b; $_[1] = ''; return $b }
    sub encode { my $s = $_[1]; push @chunks, $s; $_[1] = ''; return $s }
    package main;
    Encode::define_encoding(bless({}, 'Test::Lines'), 'lines');
    my $text = join '', map { "line $_ " . ('x' x ($_ * 37 % 300)) . "\n" } 1 .. 40;
    @Test::Lines::chunks = ();
    is(slurp_as('lines', spew('in', $text . 'tail')), $text . 'tail', 'line mode reads everything');
    ok(!grep({ !/\n\z/ } @Test::Lines::chunks[0 .. $#Test::Lines::chunks - 1]), 'every decode got whole lines')
        or print "# ", join('|', map { length } @Test::Lines::chunks), "\n";
    my $long = ('y' x 3000) . "\n";
    @Test::Lines::chunks = ();
    is(slurp_as('lines', spew('in', $long x 2)), $long x 2, 'lines longer than the buffer');
    ok(@Test::Lines::chunks && $Test::Lines::chunks[0] eq $long, 'a long line arrives whole');
    @Test::Lines::chunks = ();
    is(write_as('lines', 'out', "one\ntwo\nthree"), "one\ntwo\nthree", 'line mode writes everything');
    ok(join('|', @Test::Lines::chunks) eq "one\n|two\n|three", 'one encode call per line')
        or print "# ", join('|', @Test::Lines::chunks), "\n";
}

# Codecs that convert nothing, or grow what they leave, make print fail;
# they neither hang the handle nor overrun its buffer.
{
    package Test::Keep;
    sub name { 'keep' }
    sub renew { $_[0] }
    sub needs_lines { 0 }
    sub encode { return '' }
    sub decode { return '' }
    package Test::Grow;
    our @ISA = ('Test::Keep');
    sub encode { $_[1] = $_[1] x 3; return '' }
    package main;
    Encode::define_encoding(bless({}, 'Test::Keep'), 'keep');
    Encode::define_encoding(bless({}, 'Test::Grow'), 'grow');
    for my $name (qw(keep grow)) {
        open my $f, ">:encoding($name)", "$dir/$name" or die $!;
        ok(!print($f 'x' x 5000), "$name: print reports the failure");
        eval { close $f };
        ok(-s "$dir/$name" == 0, "$name: nothing written");
    }
    spew('in', 'abc');
    open my $r, '<:encoding(keep)', "$dir/in" or die $!;
    ok(!defined <$r>, 'a decoder that converts nothing reads as end of file');
}

# An object without renew still works, with a warning.
{
    package Test::Plain;
    sub name { 'plain' }
    sub needs_lines { 0 }
    sub decode { my $b = $_[1]; $_[1] = ''; return $b }
    sub encode { my $s = $_[1]; $_[1] = ''; return $s }
    package main;
    Encode::define_encoding(bless({}, 'Test::Plain'), 'plain');
    @warnings = ();
    is(slurp_as('plain', spew('in', 'data')), 'data', 'an object without renew');
    ok(@warnings == 1 && $warnings[0] =~ /^"plain" does not support renew method at /, 'warns about renew')
        or print "# @warnings\n";
    @warnings = ();
}

# Closing a read handle with decoded text not yet read.
{
    my $path = spew('in', "first\nsecond\n");
    open my $f, '<:encoding(UTF-8)', $path or die $!;
    my $line = <$f>;
    ok($line eq "first\n" && close($f), 'close with text unread');
}

# Duplicated handles share the encoding object.
{
    open my $f, '>:encoding(UTF-16)', "$dir/dup" or die $!;
    open my $g, '>&', $f or die "dup: $!";
    ok(grep({ /^encoding\(UTF-16\)/ } ZarnIO::get_layers($g)), 'the duplicate has an encoding layer')
        or print "# ", join(',', ZarnIO::get_layers($g)), "\n";
    print $f 'A';
    close $f;
    print $g 'B';
    close $g;
    is(slurp_raw("$dir/dup"), "\xfe\xff\x00A\x00B", 'the shared object writes one BOM');
}

ok(!@warnings, 'no stray warnings') or print "# @warnings\n";
done_testing();
