# The encoding-table modules through Encode: loading on first use, the
# replacement bytes of each kind of table, partial characters and the
# two-byte raw sets.  Expected values are python3's codecs (cp1252, cp037,
# euc_jp, big5hkscs); the raw sets are euc_jp / euc_kr / gb2312 with 0x80
# taken off each byte.
use strict;
use Checks;
use Encode ();

# Loaded on demand, registered under the canonical name.
my $cp1252 = Encode::find_encoding('cp1252');
ok(ref $cp1252 eq 'Encode::XS', 'cp1252 loads Encode::Byte');
is($cp1252 && $cp1252->name, 'cp1252', 'canonical name');
ok(defined $INC{'Encode/Byte.zm'}, 'through Encode::Byte');
is(Encode::find_encoding('CP1252') && Encode::find_encoding('CP1252')->name, 'cp1252', 'any case');
ok(!defined Encode::find_encoding('cp99999'), 'unknown name finds nothing');

is(Encode::decode('cp1252', "\x80"), "\x{20AC}", 'cp1252 0x80 is the euro sign');
is(Encode::encode('cp1252', "\x{20AC}"), "\x80", 'and back');
is(Encode::decode('cp1252', "a\x81b"), "a\x{FFFD}b", 'unmapped 0x81 decodes to U+FFFD');
is(Encode::encode('cp1252', "a\x{263A}"), "a?", 'replacement "?"');
is(Encode::encode('cp424', "\x{263A}"), "\x6F", 'cp424 replaces with 0x6F');

for my $name (qw(cp37 cp500 cp875 cp1026 cp1047)) {
    is(Encode::encode($name, "\x{263A}"), "\x6F", "$name replaces with the EBCDIC question mark");
}
is(Encode::decode('cp37', "\xC1\x40\x81"), "A a", 'cp37 letters');

# Multi-byte sets.
is(Encode::decode('euc-jp', "\xA4\xA2"), "\x{3042}", 'euc-jp two bytes');
is(Encode::decode('euc-jp', "\x8F\xB0\xA1"), "\x{4E02}", 'euc-jp three bytes (JIS X 0212)');
is(Encode::encode('euc-jp', "\x{4E02}"), "\x8F\xB0\xA1", 'and back');
is(Encode::decode('euc-jp', "\x8E\xB1"), "\x{FF71}", 'euc-jp half-width katakana');
{
    my $cut = "a\xA4";
    my $text = Encode::find_encoding('euc-jp')->decode($cut, Encode::FB_QUIET());
    is($text, 'a', 'a cut-off character stops the conversion');
    is($cut, "\xA4", 'and stays in the source');
}
is(Encode::decode('shiftjis', "\x82\xA0\xB1"), "\x{3042}\x{FF71}", 'shiftjis');
is(Encode::decode('cp932', "\x87\x40"), "\x{2460}", 'cp932 vendor row');
is(Encode::decode('euc-kr', "\xB0\xA1"), "\x{AC00}", 'euc-kr');
is(Encode::decode('cp949', "\x81\x41"), "\x{AC02}", 'cp949 extension');
is(Encode::decode('euc-cn', "\xB0\xA1"), "\x{554A}", 'euc-cn');
is(Encode::decode('cp936', "\x81\x40"), "\x{4E02}", 'cp936');
is(Encode::decode('big5-eten', "\xA4\x40"), "\x{4E00}", 'big5-eten');
is(Encode::decode('cp950', "\xA4\x40"), "\x{4E00}", 'cp950');
is(Encode::decode('big5-hkscs', "\x88\x62"), "\x{CA}\x{304}", 'big5-hkscs code of two characters');
is(Encode::decode('big5-hkscs', "\x87\x40"), "\x{43F0}", 'big5-hkscs');
is(Encode::encode('big5-hkscs', "\x{20021}"), "\x9C\x71", 'big5-hkscs supplementary plane');
is(Encode::encode('euc-kr', "a\x{263A}"), "a?", 'multi-byte sets replace with "?"');

# The bare 94x94 sets: two bytes of replacement, never one.
is(Encode::decode('jis0208-raw', "\x30\x21"), "\x{4E9C}", 'jis0208-raw');
is(Encode::decode('jis0212-raw', "\x30\x21"), "\x{4E02}", 'jis0212-raw');
is(Encode::decode('ksc5601-raw', "\x30\x21"), "\x{AC00}", 'ksc5601-raw');
is(Encode::decode('gb2312-raw', "\x30\x21"), "\x{554A}", 'gb2312-raw');
is(Encode::encode('jis0208-raw', "\x{263A}\x{4E9C}"), "\x20\x29\x30\x21", 'jis0208-raw replacement');
is(Encode::encode('jis0212-raw', "\x{263A}"), "\x22\x44", 'jis0212-raw replacement');
is(Encode::encode('ksc5601-raw', "\x{263A}"), "\x22\x3F", 'ksc5601-raw replacement');
is(Encode::encode('gb2312-raw', "\x{263A}"), "\x22\x3F", 'gb2312-raw replacement');
is(Encode::decode('jis0208-raw', "\xB0\xA1"), "\x{FFFD}\x{FFFD}", 'jis0208-raw has no eight-bit bytes');
is(Encode::decode('jis0201-raw', "\x5C\x7E\xB1"), "\x{A5}\x{203E}\x{FF71}", 'jis0201-raw');

# Croaking names the table.
ok(!eval { Encode::decode('cp1252', "\x81", Encode::FB_CROAK()); 1 }
   && $@ =~ /^cp1252 "\\x81" does not map to Unicode/, 'decode croak message') or print "# $@";
ok(!eval { Encode::encode('euc-jp', "\x{263A}", Encode::FB_CROAK()); 1 }
   && $@ =~ /^"\\x\{263a\}" does not map to euc-jp/, 'encode croak message') or print "# $@";

# Every module loads, and each of its canonical names is known.
for my $module (qw(Byte JP EBCDIC Symbol CN KR TW)) {
    ok(eval "require Encode::$module; 1", "Encode::$module loads") or print "# $@";
}
my @missing = grep { !ref $Encode::Encoding{$_} }
    qw(cp1250 iso-8859-16 koi8-u MacRoman viscii euc-jp cp932 shiftjis cp500 euc-cn cp949 johab cp950);
ok(!@missing, 'tables registered') or print "# missing @missing\n";
done_testing();
