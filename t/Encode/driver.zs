# Encode::XS objects over the module's own tables (ascii, ascii-ctrl,
# iso-8859-1, null) and the conversion driver: the check modes, the
# substitutes and the fallback callback, source shortening, buffer growth,
# cat_decode with offsets and terminators, the object methods, constants and
# usage messages.  Vectors marked "python3" were taken from python3's codecs
# (ascii / latin-1 with the errors handler named).
use strict;
use Checks;
use Encode ();

sub hex_of { join ' ', map { sprintf '%X', ord } split //, $_[0] }

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

my %enc = map { $_ => Encode::find_encoding($_) } qw(ascii ascii-ctrl iso-8859-1 null);
ok(ref $enc{$_} eq 'Encode::XS', "$_ is an Encode::XS object") for sort keys %enc;
is($enc{$_}->name, $_, "name of $_") for sort keys %enc;

# Encoding: [table, text, check, expected bytes, source afterwards (undef: unchanged)]
my $smiley = "\x{263a}";
my @encode = (
    ['ascii', "a$smiley", 0, 'a?', undef],                     # python3: errors='replace'
    ['ascii', "a$smiley", Encode::FB_ZARNQQ, "a\\x{263a}", undef],
    ['ascii', "a$smiley", Encode::FB_HTMLCREF, 'a&#9786;', undef],  # python3: 'xmlcharrefreplace'
    ['ascii', "a$smiley", Encode::FB_XMLCREF, 'a&#x263a;', undef],
    ['ascii', "a$smiley", Encode::FB_QUIET, 'a', $smiley],
    ['ascii', "a${smiley}b", Encode::RETURN_ON_ERR | Encode::LEAVE_SRC, 'a', undef],
    ['ascii', 'plain', Encode::FB_CROAK, 'plain', ''],
    ['ascii', 'plain', Encode::LEAVE_SRC | 1, 'plain', undef],
    ['ascii', "\x{e9}", 0, '?', undef],
    ['ascii-ctrl', "\t\n\x1fA", 0, "\t\n\x1f?", undef],
    ['iso-8859-1', "caf\x{e9}", 0, "caf\xe9", undef],            # python3: latin-1
    ['iso-8859-1', "\x{ff}\x{100}", Encode::FB_XMLCREF, "\xff&#x100;", undef],
    ['iso-8859-1', "x\x{10ffff}", Encode::FB_ZARNQQ, "x\\x{10ffff}", undef],
    ['null', 'ab', 0, '??', undef],
    ['null', "\0", Encode::FB_HTMLCREF, '&#0;', undef],
    ['ascii', '', Encode::FB_CROAK, '', undef],
);
for my $case (@encode) {
    my ($table, $text, $check, $want, $rest) = @$case;
    my $src = $text;
    my $got = $enc{$table}->encode($src, $check);
    is($got, $want, "encode $table [" . hex_of($text) . "] check $check");
    ok(!utf8::is_utf8($got), "  encoded result is bytes");
    is($src, defined $rest ? $rest : $text, "  source afterwards");
}

# Decoding: [table, bytes, check, expected text, source afterwards (undef: unchanged)]
my @decode = (
    ['ascii', "a\x80", 0, "a\x{fffd}", undef],                   # python3: errors='replace'
    ['ascii', "a\x80b", Encode::FB_QUIET, 'a', "\x80b"],
    ['ascii', "a\x80", Encode::FB_ZARNQQ, "a\\x80", undef],
    ['ascii', "a\x80", Encode::FB_HTMLCREF, "a\\x80", undef],
    ['ascii', "a\x80", Encode::FB_XMLCREF, "a\\x80", undef],
    ['ascii', "ok", 1, 'ok', ''],
    ['iso-8859-1', "a\xe9", 0, "a\x{e9}", undef],                 # python3: latin-1
    ['iso-8859-1', join('', map { chr } 0 .. 255), 1, join('', map { chr } 0 .. 255), ''],
    ['ascii-ctrl', "\x01 ", 0, "\x01\x{fffd}", undef],
    ['null', "\0ab", 0, "\x{fffd}" x 3, undef],
    ['ascii', '', 1, '', undef],
);
for my $case (@decode) {
    my ($table, $bytes, $check, $want, $rest) = @$case;
    my $src = $bytes;
    my $got = $enc{$table}->decode($src, $check);
    is($got, $want, "decode $table [" . hex_of($bytes) . "] check $check");
    ok(utf8::is_utf8($got), "  decoded result is text");
    is($src, defined $rest ? $rest : $bytes, "  source afterwards");
}

# Croaking and warning carry the same messages.
eval { $enc{ascii}->encode("a$smiley", Encode::FB_CROAK) };
like($@, qr/^"\\x\{263a\}" does not map to ascii at /, 'FB_CROAK encoding message');
eval { $enc{ascii}->decode("a\x80", Encode::FB_CROAK) };
like($@, qr/^ascii "\\x80" does not map to Unicode at /, 'FB_CROAK decoding message');
{
    my $src = "x\xff";
    @warnings = ();
    my $got = $enc{ascii}->decode($src, Encode::FB_WARN);
    is($got, 'x', 'FB_WARN stops at the byte');
    is($src, "\xff", 'FB_WARN leaves the rest');
    ok(@warnings == 1 && scalar($warnings[0] =~ /^ascii "\\xFF" does not map to Unicode at /), 'FB_WARN warns once')
        or print "# @warnings\n";
    @warnings = ();
    my $text = "\x{100}";
    $enc{'iso-8859-1'}->encode($text, Encode::FB_WARN);
    ok(@warnings == 1 && scalar($warnings[0] =~ /^"\\x\{0100\}" does not map to iso-8859-1 /), 'encoding warning')
        or print "# @warnings\n";
    @warnings = ();
}
{
    # A source left unchanged by a croak.
    my $src = "ab$smiley";
    eval { $enc{ascii}->encode($src, 1) };
    ok(length($src) == 3, 'a croak leaves the source unchanged');
}

# Fallback callbacks: a code point as a number, one value back.
{
    my @seen;
    my $cb = sub { push @seen, $_[0]; sprintf '<%X>', $_[0] };
    my $src = "a${smiley}b\x{e9}";
    is($enc{ascii}->encode($src, $cb), 'a<263A>b<E9>', 'callback substitutes when encoding');
    is($src, "a${smiley}b\x{e9}", 'a callback implies LEAVE_SRC');
    ok("@seen" eq '9786 233', 'callback got the code points') or print "# @seen\n";
    is($enc{ascii}->decode("\x80z", sub { "[$_[0]]" }), '[128]z', 'callback substitutes when decoding');
    is($enc{ascii}->decode("\x80", sub { "\x{e9}" }), "\x{e9}", 'a byte-string substitute is taken as text');
    is($enc{ascii}->encode($smiley, sub { "\x{263b}" }), "\xe2\x98\xbb", 'a wide substitute goes in as its UTF-8 bytes');
    # The callback runs in scalar context, where a list gives its last value.
    is($enc{ascii}->encode($smiley, sub { (1, 2) }), '2', 'callback returning a list');
    eval { $enc{ascii}->encode($smiley, sub { die "inner\n" }) };
    is($@, "inner\n", 'a die in the callback passes through');
}

# Growth of the result: substitutes far longer than their characters.
{
    my $text = ($smiley x 3000) . 'end';
    my $got = $enc{ascii}->encode($text, Encode::FB_XMLCREF);
    is($got, ('&#x263a;' x 3000) . 'end', 'result grows past its first estimate');
    my $bytes = join '', map { chr(0x80 + $_ % 128) } 1 .. 5000;
    my $dec = $enc{'iso-8859-1'}->decode($bytes);
    ok(length($dec) == 5000 && $dec eq join('', map { chr(0x80 + $_ % 128) } 1 .. 5000), 'decoding doubles the bytes');
    my $z = $enc{ascii}->decode("\x80" x 4000, Encode::FB_ZARNQQ);
    is($z, "\\x80" x 4000, 'byte escapes grow the result');
}

# A cut-off UTF-8 character at the end converts what precedes it.
{
    my $src = "ab\xe2\x98";
    Encode::_utf8_on($src);
    my $got = $enc{ascii}->encode($src, Encode::FB_QUIET);
    is($got, 'ab', 'cut-off last character');
    ok(Encode::_utf8_off($src) && $src eq "\xe2\x98", 'its bytes stay in the source');
}

# Numbers and undef as sources.
{
    my $num = 65;
    is($enc{ascii}->decode($num, 1), '65', 'a number decodes as its string');
    ok($num eq '', 'and is emptied by a whole conversion');
    my $undef;
    is($enc{ascii}->encode($undef, 1), '', 'undef encodes to nothing');
    is($enc{ascii}->decode(undef, 1), '', 'a literal undef decodes to nothing');
}

# Wide characters cannot be decoded.
eval { $enc{ascii}->decode("\x{263a}") };
like($@, qr/^Wide character/, 'decoding a wide character croaks');
{
    my $src = "\x{e9}";
    utf8::upgrade($src);
    is($enc{'iso-8859-1'}->decode($src), "\x{e9}", 'a UTF8-flagged byte string is downgraded first');
}

# cat_decode: from an offset up to the terminator, appending.
{
    my $dst = 'pre:';
    my $off = 1;
    my $found = $enc{ascii}->cat_decode($dst, "xab\ncd", $off, "\n");
    ok($found, 'terminator found');
    is($dst, "pre:ab\n", 'decoded through the terminator');
    ok($off == 4, 'offset moved past the terminator') or print "# off $off\n";
    $found = $enc{ascii}->cat_decode($dst, "xab\ncd", $off, "\n");
    ok(!$found, 'no terminator in the rest');
    is($dst, "pre:ab\ncd", 'rest appended');
    ok($off == 6, 'offset at the end');
    my $beyond = 10;
    ok(!$enc{ascii}->cat_decode($dst, "xab", $beyond, "\n"), 'offset beyond the source: false');
    ok($beyond == 10 && $dst eq "pre:ab\ncd", 'offset beyond the source: nothing changes');
    # With a source-shortening check the source stays whole: the offset
    # says where the conversion stopped.
    my $src = "a\x80b\n";
    my $o = 0;
    my $d = '';
    $enc{ascii}->cat_decode($d, $src, $o, "\n", Encode::FB_QUIET);
    ok($d eq 'a' && $o == 1 && $src eq "a\x80b\n", 'cat_decode with a stopping check keeps the source')
        or print "# d [$d] o $o src [", hex_of($src), "]\n";
}

# The object methods.
{
    my $o = $enc{ascii};
    ok($o->renew == $o, 'renew returns the object itself');
    ok($o->renewed == 0, 'renewed is 0');
    ok(!$o->needs_lines, 'needs_lines is false');
    ok($o->zarnio_ok, 'the layer can be loaded');
    is($o->mime_name, 'US-ASCII', 'mime_name');
    ok(!defined $enc{null}->mime_name, 'null has no MIME name');
}

# Constants and their prototypes.
my %const = (DIE_ON_ERR => 1, WARN_ON_ERR => 2, RETURN_ON_ERR => 4, LEAVE_SRC => 8, ZARNQQ => 0x100,
             HTMLCREF => 0x200, XMLCREF => 0x400, STOP_AT_PARTIAL => 0x800, FB_DEFAULT => 0, FB_CROAK => 1,
             FB_QUIET => 4, FB_WARN => 6, FB_ZARNQQ => 0x108, FB_HTMLCREF => 0x208, FB_XMLCREF => 0x408);
for my $name (sort keys %const) {
    no strict 'refs';
    ok(&{"Encode::$name"}() == $const{$name}, "Encode::$name");
    ok(prototype("Encode::$name") eq '', "  its prototype is empty");
}
eval { no strict 'refs'; &{"Encode::FB_CROAK"}(1) };
like($@, qr/^Usage: Encode::FB_CROAK\(\) at /, 'a constant takes no argument');
ok(prototype('Encode::XS::cat_decode') eq '$$$$$;$', 'prototype of cat_decode');

# Usage messages.
my @usage = (
    [sub { &Encode::XS::decode($enc{ascii}) }, 'Encode::XS::decode(obj, src, check_sv = &ZN_sv_no)'],
    [sub { &Encode::XS::encode() }, 'Encode::XS::encode(obj, src, check_sv = &ZN_sv_no)'],
    [sub { &Encode::XS::cat_decode($enc{ascii}, 1, 2) }, 'Encode::XS::cat_decode(obj, dst, src, off, term, check_sv = &ZN_sv_no)'],
    [sub { &Encode::XS::name() }, 'Encode::XS::name(obj)'],
);
for my $case (@usage) {
    eval { $case->[0]->() };
    like($@, qr/^Usage: \Q$case->[1]\E at /, "usage of $case->[1]");
}

# Every method refuses what is not an Encode::XS object, before any table
# is read: [what, object].
my $zero = 0;
my @not_objects = (
    ['an empty hash of the class', bless({}, 'Encode::XS')],
    ['an array of the class', bless([], 'Encode::XS')],
    ['a code value of the class', bless(sub { 1 }, 'Encode::XS')],
    ['a zero address of the class', bless(\$zero, 'Encode::XS')],
    ['a reference to a reference', bless(\(my $r = \1), 'Encode::XS')],
    ['the class name', 'Encode::XS'],
    ['an unblessed integer reference', \(my $m = 1)],
    ['an object of another class', bless(\(my $n = 1), 'Encode::Other')],
    # forged objects holding a non-zero address no table was registered at
    ['a forged address 1', bless(\(my $f1 = 1), 'Encode::XS')],
    ['a forged address -1', bless(\(my $f2 = -1), 'Encode::XS')],
    ['a forged address inside a table', bless(\(my $f3 = ${$enc{ascii}} + 8), 'Encode::XS')],
    ['a forged address of a scalar', bless(\(my $f4 = 0 + \my $other), 'Encode::XS')],
);
my @methods = (
    ['decode', sub { Encode::XS::decode($_[0], 'abc') }],
    ['encode', sub { Encode::XS::encode($_[0], 'abc') }],
    ['cat_decode', sub { my ($d, $o) = ('', 0); Encode::XS::cat_decode($_[0], $d, 'abc', $o, 'b') }],
    ['name', sub { Encode::XS::name($_[0]) }],
    ['mime_name', sub { Encode::XS::mime_name($_[0]) }],
    ['renew', sub { Encode::XS::renew($_[0]) }],
    ['renewed', sub { Encode::XS::renewed($_[0]) }],
    ['needs_lines', sub { Encode::XS::needs_lines($_[0]) }],
    ['zarnio_ok', sub { Encode::XS::zarnio_ok($_[0]) }],
);
for my $case (@not_objects) {
    for my $method (@methods) {
        eval { $method->[1]->($case->[1]) };
        like($@, qr/^Encode::XS::$method->[0]: obj is not of type Encode::XS at /,
             "$method->[0] refuses $case->[0]");
    }
}
{
    package Encode::XS::Derived;
    our @ISA = ('Encode::XS');
}
my $derived = bless \(my $address = ${$enc{ascii}}), 'Encode::XS::Derived';
is(Encode::XS::decode($derived, 'abc'), 'abc', 'an object of a derived class is taken');

ok(!@warnings, 'no stray warnings') or print "# @warnings\n";
done_testing();
