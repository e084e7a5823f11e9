# Encode::Unicode: UTF-16, UTF-32 and UCS-2 in both byte orders and with a
# byte-order mark; surrogate pairs, malformed and illegal units, partial
# input, renewed objects keeping the order they settle on.  Byte vectors of
# well-formed text are python3's codecs utf-16-be/-le and utf-32-be/-le.
use strict;
use Checks;
use Encode qw(find_encoding);

sub hex_of { join ' ', map { sprintf '%X', ord } split //, $_[0] }
sub h { pack 'H*', $_[0] }

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

my %e = map { $_ => find_encoding($_) } qw(UTF-16 UTF-16BE UTF-16LE UTF-32 UTF-32BE UTF-32LE UCS-2BE UCS-2LE);
ok(ref $e{$_}, "find_encoding($_)") for sort keys %e;
ok(find_encoding('UCS-2')->name eq 'UCS-2BE', 'UCS-2 is big-endian UCS-2');
ok(find_encoding('utf-16le')->name eq 'UTF-16LE', 'names match in any case');

# Well-formed text both ways: [encoding, text, bytes] (python3 codecs).
my @round = (
    ['UTF-16BE', "A\x{263a}", '0041263a'],
    ['UTF-16LE', "A\x{263a}", '41003a26'],
    ['UTF-32BE', "A\x{263a}", '000000410000263a'],
    ['UTF-32LE', "A\x{263a}", '410000003a260000'],
    ['UTF-16BE', "\x{1f600}", 'd83dde00'],
    ['UTF-16LE', "\x{1f600}", '3dd800de'],
    ['UTF-32BE', "\x{1f600}", '0001f600'],
    ['UTF-32LE', "\x{1f600}", '00f60100'],
    ['UCS-2LE', "\x{e9}", 'e900'],
    ['UTF-16BE', '', ''],
);
for my $case (@round) {
    my ($name, $text, $hex) = @$case;
    is(unpack('H*', $e{$name}->encode($text)), $hex, "encode $name [" . hex_of($text) . "]");
    is($e{$name}->decode(h($hex)), $text, "decode $name $hex");
}

# Decoding: [encoding, bytes in hex, check, expected text, hex left in the source or undef]
my $R = "\x{fffd}";
my @decode = (
    ['UTF-16', 'fffe4100', 0, 'A', undef],
    ['UTF-16', 'feff0041', 0, 'A', undef],
    ['UTF-32', 'fffe000041000000', 0, 'A', undef],
    ['UTF-32', '0000feff00000041', 0, 'A', undef],
    ['UTF-16BE', 'feff0041', 0, "\x{feff}A", undef],
    ['UTF-16BE', 'd83d', 1, '', 'd83d'],
    ['UTF-16BE', '0041d83d', 1, 'A', 'd83d'],
    ['UTF-16BE', 'dc00', 0, $R, undef],
    ['UTF-16BE', 'd83d0041', 0, $R, undef],
    ['UTF-16BE', 'fffe', 0, $R, undef],
    ['UTF-16BE', 'fdd0fdef', 0, "$R$R", undef],
    ['UTF-32BE', '0000fffe', 0, $R, undef],
    ['UTF-32BE', '0001ffff', 0, $R, undef],
    ['UTF-32BE', '0000d800', 0, $R, undef],
    ['UCS-2BE', 'd83dde00', 0, $R, undef],
    ['UTF-16BE', '004100', 1, 'A', '00'],
    ['UTF-16BE', '004100', 8 | 1, 'A', undef],
    ['UTF-32BE', '00000041', 1, 'A', ''],
);
for my $case (@decode) {
    my ($name, $hex, $check, $want, $left) = @$case;
    my $src = h($hex);
    is($e{$name}->decode($src, $check), $want, "decode $name $hex check $check");
    is(unpack('H*', $src), defined $left ? $left : $hex, "  source afterwards");
}
ok(ord($e{'UTF-32LE'}->decode(h('00000080'))) == 0x80000000, 'little-endian 4-byte unit 0x80000000');
ok(ord($e{'UTF-32BE'}->decode(h('80000000'))) == 0x80000000, 'big-endian 4-byte unit 0x80000000');

# The croaks of a non-zero check: [encoding, hex, message]
my @croak = (
    ['UTF-16', '0041', 'UTF-16:Unrecognised BOM 41'],
    ['UTF-16BE', 'dc00', 'UTF-16BE:Malformed HI surrogate dc00'],
    ['UTF-16BE', 'd83d0041', 'UTF-16BE:Malformed LO surrogate d83d'],
    ['UCS-2BE', 'd800', 'UCS-2BE:no surrogates allowed d800'],
    ['UTF-32BE', '0000dfff', 'UTF-32BE:no surrogates allowed dfff'],
    ['UTF-16BE', 'ffff', 'UTF-16BE:Unicode character ffff is illegal'],
);
for my $case (@croak) {
    my ($name, $hex, $msg) = @$case;
    my $src = h($hex);
    eval { $e{$name}->decode($src, 1) };
    like($@, qr/^\Q$msg\E at /, "croak: $msg");
}
eval { $e{'UTF-16'}->decode(h('0041')) };
like($@, qr/^UTF-16:Unrecognised BOM 41 at /, 'an unknown BOM croaks even with check 0');
{
    @warnings = ();
    my $src = h('004100');
    $e{'UTF-16BE'}->decode($src, Encode::WARN_ON_ERR);
    ok(@warnings == 1 && $warnings[0] =~ /^UTF-16BE:Partial character at /, 'partial character warning')
        or print "# @warnings\n";
    @warnings = ();
}

# Encoding specials.
is(unpack('H*', $e{'UTF-16'}->encode('A')), 'feff0041', 'BOM-driven encode writes a big-endian BOM');
is(unpack('H*', $e{'UTF-32'}->encode('A')), '0000feff00000041', 'the same for 4-byte units');
is(unpack('H*', $e{'UCS-2BE'}->encode("\x{1f600}")), 'fffd', 'UCS-2 cannot hold U+1F600');
eval { $e{'UCS-2BE'}->encode("\x{1f600}", 1) };
like($@, qr/^UCS-2BE:code point "\\x\{1f600\}" too high at /, 'and says so under check');
is(unpack('H*', $e{'UTF-16BE'}->encode("\x{d800}")), 'fffd', 'a surrogate code point is written as FFFD');
is(unpack('H*', $e{'UTF-16BE'}->encode("\x{110000}")), 'fffd', 'beyond U+10FFFF');
{
    my $cut = "A\xe2\x98";
    Encode::_utf8_on($cut);
    eval { $e{'UTF-16'}->encode($cut, 8) };
    like($@, qr/^UTF-16:partial character is not allowed when CHECK = 0x8 at /, 'cut-off text with LEAVE_SRC');
    eval { $e{'UTF-16'}->encode($cut, 264) };
    like($@, qr/^UTF-16:partial character is not allowed when CHECK = 0x264 at /, 'the check is printed in decimal');
    my $src = $cut;
    is(unpack('H*', $e{'UTF-16BE'}->encode($src, 4)), '0041', 'cut-off text stops the encoder');
    ok(Encode::_utf8_off($src) && $src eq "\xe2\x98", 'and stays in the source');
    $src = 'AB';
    $e{'UTF-16BE'}->encode($src, 1);
    is($src, '', 'a whole conversion empties the source');
}

# A renewed BOM-driven object settles the byte order once.
{
    my $r = $e{'UTF-16'}->renew;
    is(unpack('H*', $r->encode('A')), 'feff0041', 'first call writes the BOM');
    is(unpack('H*', $r->encode('A')), '0041', 'the second does not');
    ok($r->{endian} eq 'n', 'the order is kept in the object');
    my $d = $e{'UTF-16'}->renew;
    is($d->decode(h('fffe4100')), 'A', 'a renewed decoder reads the BOM');
    is($d->decode(h('4200')), 'B', 'and keeps its order');
    is($e{'UTF-16'}->decode(h('fffe4100')), 'A', 'the shared object stays BOM-driven');
    ok(!defined $e{'UTF-16'}->{endian} || $e{'UTF-16'}->{endian} eq '', 'and keeps no order');
}

# Long input grows the result.
{
    my $text = join '', map { chr(0x100 + $_) } 1 .. 3000;
    is($e{'UTF-16LE'}->decode($e{'UTF-16LE'}->encode($text)), $text, 'a long round trip');
    my $wide = "\x{10348}" x 2000;
    is($e{'UTF-32BE'}->decode($e{'UTF-32BE'}->encode($wide)), $wide, 'supplementary characters round trip');
}

# Inconsistent objects are errors, not crashes.
{
    my $odd = bless {Name => 'odd', size => 1, endian => 'N'}, 'Encode::Unicode';
    is(unpack('H*', $odd->encode('AB')), '0000004100000042', 'letter and size disagree: the letter decides');
    my $bad = bless {Name => 'bad', size => 2, endian => 'x'}, 'Encode::Unicode';
    eval { $bad->decode('ab') };
    like($@, qr/^Unknown endian x at /, 'an unknown endian letter when decoding');
    eval { $bad->encode('ab') };
    like($@, qr/^Unknown endian x at /, 'and when encoding');
    my $none = bless {Name => 'none', endian => 'n'}, 'Encode::Unicode';
    eval { $none->decode("\x00") };
    like($@, qr/^Partial character n at /, 'a unit beyond the input');
}

is($e{'UTF-16BE'}->decode(undef, 1), '', 'a literal undef decodes to nothing');
is($e{'UTF-16BE'}->encode(undef, 1), '', 'and encodes to nothing');

eval { &Encode::Unicode::decode_xs() };
like($@, qr/^Usage: Encode::Unicode::decode_xs\(obj, str, check = 0\) at /, 'decode_xs usage');
eval { &Encode::Unicode::encode_xs() };
like($@, qr/^Usage: Encode::Unicode::encode_xs\(obj, utf8, check = 0\) at /, 'encode_xs usage');

ok(!@warnings, 'no stray warnings') or print "# @warnings\n";
done_testing();
