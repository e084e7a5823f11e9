# The table engine over long sources (several kilobytes: characters met
# again and again): whole conversions, a stop at an unmappable character far
# into the source, replacement, a character cut off at the end (a partial
# character ends the conversion), the result growing while decoding, and
# cat_decode stopping at a terminator.  Digests are python3's codecs
# (euc_jp, shift_jis, cp932, cp1252, latin-1) through hashlib.md5.
use strict;
use Checks;
use Encode ();
use Digest::MD5 qw(md5_hex);

my $line = "\x{65E5}\x{672C}\x{8A9E}\x{306E}\x{6587}\x{7AE0} abc \x{30AB}\x{FF08}\x{5168}\x{FF09}\x{2460}\x{3002}\n";
(my $plain_line = $line) =~ s/\x{2460}//;
my $text = $line x 700;
my $plain = $plain_line x 700;

for my $case (['euc-jp', 19600, 'a10b1e6cf4f5be2a70c7f19ba040cdc6', 'replace', 20300, '97aedcc688ca0c4fda65b29edcbacfa6'],
              ['shiftjis', 19600, 'f8fb4b9b82508a877624cc621e33b95a', 'replace', 20300, 'e7ff6b74ee54d67eb348aa8db80501a0']) {
    my ($name, $len, $md5, undef, $rep_len, $rep_md5) = @$case;
    my $bytes = Encode::encode($name, $plain);
    ok(length($bytes) == $len && md5_hex($bytes) eq $md5, "$name encodes 700 lines");
    ok(Encode::decode($name, $bytes) eq $plain, "$name decodes them back");
    my $replaced = Encode::encode($name, $text);
    ok(length($replaced) == $rep_len && md5_hex($replaced) eq $rep_md5, "$name replaces each unmappable character");
    # A stop far into the source: the second line's circled digit.
    my $long = $plain_line x 400 . $line;
    my $quiet = Encode::encode($name, $long, Encode::FB_QUIET);
    ok($quiet eq Encode::encode($name, $plain_line x 400 . substr($line, 0, 15))
       && $long eq "\x{2460}\x{3002}\n", "$name stops at the unmappable character, leaving the rest");
    my $cut = $bytes . substr(Encode::encode($name, "\x{65E5}"), 0, 1);
    ok(Encode::decode($name, $cut) eq $plain, "$name leaves a cut-off last character unconverted");
}

my $cp932 = Encode::encode('cp932', $text);
ok(length($cp932) == 21000 && md5_hex($cp932) eq '84308d23eee0c795e94ddc92e8abbdca', "cp932 encodes 700 lines");
ok(Encode::decode('cp932', $cp932) eq $text, "cp932 decodes them back");

my $latin = "caf\x{E9} na\x{EF}ve \x{FC}ber \x{20AC} " x 500;
my $cp1252 = Encode::encode('cp1252', $latin);
ok(length($cp1252) == 9000 && md5_hex($cp1252) eq 'e0abde3e88b3c6a6bfe709049bdd782a', "cp1252 encodes 500 phrases");
my $latin1 = Encode::encode('iso-8859-1', $latin);
ok(length($latin1) == 9000 && md5_hex($latin1) eq '1bf2b10b3a928409cbdc997b0a6ac59d', "iso-8859-1 replaces the euro sign");
ok(Encode::decode('cp1252', $cp1252) eq $latin, "cp1252 decodes them back");

# cat_decode: line by line up to the newline, from an offset.
my $obj = Encode::find_encoding('euc-jp');
my $src = Encode::encode('euc-jp', $plain);
my ($off, $lines, $found) = (0, 0, 1);
while ($found && $off < length $src) {
    my $dst = '';
    $found = $obj->cat_decode($dst, $src, $off, "\n");
    $found = 0 unless $dst eq $plain_line;
    ++$lines if $found;
}
ok($lines == 700 && $off == length $src, "cat_decode returns each of the 700 lines");
done_testing();
