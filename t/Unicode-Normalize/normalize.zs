# Unicode::Normalize: the forms, the three steps, the quick checks and the
# per-character queries, on the cases where they differ from each other.
# Expected values: python3's unicodedata.normalize (NFC, NFD, NFKC, NFKD)
# and unicodedata.combining / decomposition; FCC, the quick checks' maybe
# and the not-reordered decompose are worked by hand from UnicodeData.txt.
use strict;
use Checks;
use Unicode::Normalize qw(:all);

sub answer { my ($v) = @_; !defined $v ? 'maybe' : $v ? 'yes' : 'no' }

# [form, input, expected]
my @forms = (
    [\&NFD,  "\x{C5}",                 "A\x{30A}",               'NFD of a precomposed letter'],
    [\&NFC,  "A\x{30A}",               "\x{C5}",                 'NFC composes'],
    [\&NFC,  "\x{212B}",               "\x{C5}",                 'NFC of a singleton'],
    [\&NFC,  "\x{958}",                "\x{915}\x{93C}",         'an exclusion stays decomposed'],
    [\&NFKC, "\x{FB01}",               "fi",                     'NFKC of a ligature'],
    [\&NFC,  "\x{FB01}",               "\x{FB01}",               'NFC keeps the ligature'],
    [\&NFC,  "a\x{316}\x{300}",        "\x{E0}\x{316}",          'NFC composes past a lower class'],
    [\&FCC,  "a\x{316}\x{300}",        "a\x{316}\x{300}",        'FCC only composes contiguously'],
    [\&NFC,  "A\x{301}\x{301}",        "\x{C1}\x{301}",          'the second mark finds no pair'],
    [\&NFD,  "\x{AC01}",               "\x{1100}\x{1161}\x{11A8}", 'Hangul LVT decomposes'],
    [\&NFC,  "\x{1100}\x{1161}\x{11A8}", "\x{AC01}",             'Hangul LVT composes'],
    [\&NFC,  "\x{1100}\x{1161}",       "\x{AC00}",               'Hangul LV composes'],
    [\&NFC,  "\x{AC01}\x{11A8}",       "\x{AC01}\x{11A8}",       'a syllable with a final takes no second'],
    [\&NFD,  "\x{1E0B}\x{323}",        "d\x{323}\x{307}",        'NFD reorders'],
    [\&NFKD, "\x{1E9B}\x{323}",        "s\x{323}\x{307}",        'NFKD'],
    [\&NFKC, "\x{1E9B}\x{323}",        "\x{1E69}",               'NFKC'],
    [\&NFC,  "\x{1E9B}\x{323}",        "\x{1E9B}\x{323}",        'NFC of the long s'],
    [\&NFC,  "\x{301}a",               "\x{301}a",               'a mark before any starter'],
    [\&NFC,  "\x{DD9}\x{DCF}",         "\x{DDC}",                'two starters compose'],
    [\&NFC,  "\x{11099}\x{110BA}",     "\x{1109A}",              'supplementary-plane pair'],
    [\&NFD,  "\x{2F800}",              "\x{4E3D}",               'plane 2 singleton'],
    [\&NFC,  "",                       "",                       'empty text'],
    [\&NFC,  "\x{D800}\x{FFFF}",       "\x{D800}\x{FFFF}",       'surrogates and non-characters pass'],
    [\&NFKD, "\x{FDFA}",               "\x{635}\x{644}\x{649} \x{627}\x{644}\x{644}\x{647} \x{639}\x{644}\x{64A}\x{647} \x{648}\x{633}\x{644}\x{645}", 'longest compatibility text'],
);
is($_->[0]->($_->[1]), $_->[2], $_->[3]) for @forms;

is(decompose("\x{1E0B}\x{323}"), "d\x{307}\x{323}", 'decompose does not reorder');
is(reorder("d\x{307}\x{323}"), "d\x{323}\x{307}", 'reorder');
is(decompose("\x{FB01}", 0), "\x{FB01}", 'decompose with a false compat');
is(decompose("\x{FB01}", ''), "\x{FB01}", 'decompose with an empty compat');
is(decompose("\x{FB01}", 1), "fi", 'decompose with compat');
is(compose("A\x{30A}\x{301}"), "\x{1FA}", 'compose');
is(composeContiguous("a\x{316}\x{300}"), "a\x{316}\x{300}", 'composeContiguous');
is(normalize('C', "A\x{30A}"), "\x{C5}", 'normalize C');
is(normalize('NFKD', "\x{FB01}"), "fi", 'normalize NFKD');
ok(!eval { normalize('X', 'a'); 1 } && $@ =~ /Invalid form name: X/, 'normalize of an unknown form');

{
    my $bytes = "\xC5";
    my $nfd = NFD($bytes);
    is($nfd, "A\x{30A}", 'a byte string is Latin-1');
    ok(utf8::is_utf8(NFC("abc")), 'results are marked UTF8');
    is($bytes, "\xC5", 'the source is left alone');
}

# Quick checks: [check, text, answer]
my @checks = (
    [\&checkNFC,  "A\x{301}",       'maybe', 'checkNFC of a possible pair'],
    [\&checkNFC,  "\x{C1}",         'yes',   'checkNFC of a composite'],
    [\&checkNFD,  "\x{C1}",         'no',    'checkNFD of a composite'],
    [\&checkNFC,  "\x{301}\x{323}", 'no',    'checkNFC out of order'],
    [\&checkFCD,  "\x{C1}\x{323}",  'no',    'checkFCD across a decomposition'],
    [\&checkFCD,  "A\x{323}\x{301}", 'yes',  'checkFCD in order'],
    [\&checkNFKC, "\x{BD}",         'no',    'checkNFKC of a fraction'],
    [\&checkNFC,  "\x{BD}",         'yes',   'checkNFC of a fraction'],
    [\&checkNFC,  "\x{958}",        'no',    'checkNFC of an exclusion'],
    [\&checkNFD,  "\x{AC00}",       'no',    'checkNFD of a syllable'],
    [\&checkNFC,  "\x{AC00}",       'yes',   'checkNFC of a syllable'],
    [\&checkNFC,  "\x{1100}\x{1161}", 'maybe', 'checkNFC of jamo'],
    [\&checkNFKD, "\x{FB01}",       'no',    'checkNFKD of a ligature'],
    [\&checkNFD,  "\x{FB01}",       'yes',   'checkNFD of a ligature'],
    [\&checkFCC,  "A\x{301}",       'maybe', 'checkFCC'],
    [\&checkFCC,  "\x{212B}",       'no',    'checkFCC of a singleton'],
    [\&checkNFD,  "",               'yes',   'an empty text'],
);
is(answer($_->[0]->($_->[1])), $_->[2], $_->[3]) for @checks;

# Per-character queries.
is(getCombinClass(0x301), 230, 'class of U+0301');
is(getCombinClass(0x41), 0, 'class of a starter');
is(getCombinClass(0x345), 240, 'class of U+0345');
is(getCombinClass(0x110000), 0, 'class beyond Unicode');
is(getCanon(0xC0), "A\x{300}", 'getCanon');
is(getCanon(0x1E69), "s\x{323}\x{307}", 'getCanon is full and in order');
is(getCanon(0xAC00), "\x{1100}\x{1161}", 'getCanon of a syllable');
is(getCompat(0xD7A3), "\x{1112}\x{1175}\x{11C2}", 'getCompat of the last syllable');
ok(!defined getCanon(0x41), 'no canonical text for A');
ok(!defined getCanon(0x110000), 'none beyond Unicode');
is(getCompat(0x1C4), "DZ\x{30C}", 'getCompat');
ok(!defined getCanon(0xFB01), 'a compatibility-only mapping has no canonical text');
is(getComposite(0x41, 0x30A), 0xC5, 'getComposite');
is(getComposite(0x915, 0x93C), 0x958, 'getComposite ignores exclusions');
is(getComposite(0x1100, 0x1161), 0xAC00, 'getComposite of LV');
is(getComposite(0xAC00, 0x11A8), 0xAC01, 'getComposite of LV and T');
ok(!defined getComposite(0xAC01, 0x11A8), 'no second final');
ok(!defined getComposite(0x41, 0), 'no composite with 0');
ok(!defined getComposite(~0, 0x301), 'no composite beyond Unicode');
ok(isSingleton(0x212B) && !isSingleton(0x41), 'isSingleton');
ok(isNonStDecomp(0x344) && !isNonStDecomp(0x340), 'isNonStDecomp');
ok(isExclusion(0x958) && isExclusion(0x1D1C0) && !isExclusion(0x212B), 'isExclusion');
ok(isComp2nd(0x301) && isComp2nd(0x1161) && isComp2nd(0x11C2) && !isComp2nd(0x41), 'isComp2nd');
ok(isNFC_MAYBE(0x301) && isNFKC_MAYBE(0x301), 'isNFC_MAYBE and isNFKC_MAYBE');
ok(isNFD_NO(0xC0) && isNFD_NO(0xAC00) && !isNFD_NO(0xFB01), 'isNFD_NO');
ok(isNFKD_NO(0xFB01) && !isNFKD_NO(0x41), 'isNFKD_NO');
ok(isComp_Ex(0x958) && isNFC_NO(0x212B) && isNFC_NO(0x344) && !isNFC_NO(0xC0), 'isComp_Ex and isNFC_NO');
ok(isNFKC_NO(0xFB01) && isNFKC_NO(0x385) && !isNFKC_NO(0xC0) && !isNFC_NO(0xFB01), 'isNFKC_NO');

# splitOnLastStarter
my @split = splitOnLastStarter("xyz\x{301}");
ok(@split == 2 && $split[0] eq 'xy' && $split[1] eq "z\x{301}", 'split on the last starter');
@split = splitOnLastStarter("\x{301}");
ok($split[0] eq '' && $split[1] eq "\x{301}", 'a text without a starter');
@split = splitOnLastStarter('');
ok($split[0] eq '' && $split[1] eq '', 'an empty text');

# Malformed UTF-8 in a UTF8 string is read, with a warning, never past its end.
{
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    my $cut = pack('U0C*', 0x61, 0xCC);
    ok(defined eval { NFD($cut) }, 'a cut-off character does not croak');
    my @s = eval { splitOnLastStarter(pack 'U0C*', 0x80, 0x80) };
    ok(@s == 2, 'bare continuation bytes split');
    ok(defined eval { checkFCD(pack 'U0C*', 0xE3, 0x81) }, 'checkFCD of a cut-off character');
}

# Usage messages.
my @usage = (
    [sub { &NFC() }, 'Unicode::Normalize::NFC(src)'],
    [sub { &NFKD(1, 2) }, 'Unicode::Normalize::NFKD(src)'],
    [sub { &decompose() }, 'Unicode::Normalize::decompose(src, compat = &ZN_sv_no)'],
    [sub { &getComposite(1) }, 'Unicode::Normalize::getComposite(uv, uv2)'],
    [sub { &getCombinClass() }, 'Unicode::Normalize::getCombinClass(uv)'],
    [sub { &isNFKC_NO() }, 'Unicode::Normalize::isNFKC_NO(uv)'],
    [sub { &splitOnLastStarter() }, 'Unicode::Normalize::splitOnLastStarter(src)'],
);
for my $u (@usage) {
    ok(!eval { $u->[0]->(); 1 } && index($@, "Usage: $u->[1]") == 0, "usage $u->[1]") or print "# $@";
}

# Long runs of marks outgrow the lists kept in the frame.
{
    my $marks = "\x{301}\x{316}" x 500;
    is(NFD("a$marks"), "a" . ("\x{316}" x 500) . ("\x{301}" x 500), 'a long run is sorted stably');
    is(NFC("a$marks"), "\x{E1}" . ("\x{316}" x 500) . ("\x{301}" x 499), 'and composed');
}
done_testing();
