# Encode::Unicode over long text: runs of ASCII of every length around the
# eight-byte blocks, between characters of each UTF-8 length, the largest
# code point, the edges of the surrogate range and non-characters.  Encoded
# digests are python3's codecs (utf-16-le/-be, utf-32-le/-be) through
# hashlib.md5; decoding gives the text back, with the non-characters U+FFFF,
# U+FDD0 and U+10FFFF as U+FFFD.
use strict;
use Checks;
use Encode ();
use Digest::MD5 qw(md5_hex);

my @pieces = ("a", "\x{E9}", "\x{65E5}", "\x{1F600}", "\x{FFFF}", "\x{FDD0}", "\x{800}", "\x{7FF}",
              "\x{10FFFF}", "\x{D7FF}", "\x{E000}");
sub text {
    my ($k) = @_;
    join '', map { ('x' x (($_ * $k) % 19)) . $pieces[$_ % @pieces] } 0 .. 299;
}

my %md5 = (
    1 => ['a0b223ba0c44743a9245c22d232150de', 'd6a076fe9f3aff492f9c549ed303393f',
          'b8cec8e48c334408089e4f990d356ce8', 'ab66117a3483fd1fe3d6045168580d44'],
    5 => ['f1faa3230781850de1afb6fa02c5d8a4', '940452b3566190ff01ce3c22981dcffc',
          '29c596ef439ba28dab69915c30acbacf', 'e1d6afc253a9d74ea86728f74cefcc88'],
    7 => ['bbb10dff94c08eb8577da75ee6343a62', '309c688905fce74c702e7655f2f20499',
          '237730f4f609d35f269cbf86ff5691b5', '43689bca4beb75e92415f9b9bb50fa5e'],
);
my @names = ('UTF-16LE', 'UTF-16BE', 'UTF-32LE', 'UTF-32BE');

for my $k (sort keys %md5) {
    my $text = text($k);
    (my $back = $text) =~ s/[\x{FFFF}\x{FDD0}\x{10FFFF}]/\x{FFFD}/g;
    for my $i (0 .. $#names) {
        my $bytes = Encode::encode($names[$i], $text);
        ok(md5_hex($bytes) eq $md5{$k}[$i], "$names[$i] encodes text $k");
        ok(Encode::decode($names[$i], $bytes) eq $back, "$names[$i] decodes text $k");
    }
    # BOM-driven: a big-endian mark, then the big-endian units.
    my $bom = Encode::encode('UTF-16', $text);
    ok(md5_hex(substr($bom, 2)) eq $md5{$k}[1] && substr($bom, 0, 2) eq "\xFE\xFF", "UTF-16 encodes text $k");
    ok(Encode::decode('UTF-16', "\xFF\xFE" . Encode::encode('UTF-16LE', $text)) eq $back,
       "UTF-16 decodes little-endian text $k");
}

# Units above 0x7F right after a block of ASCII units, and at the very end.
for my $name ('UTF-16LE', 'UTF-16BE') {
    for my $len (0 .. 17) {
        my $text = ('y' x $len) . "\x{100}\x{7F}\x{80}" . ('z' x $len) . "\x{FF}";
        ok(Encode::decode($name, Encode::encode($name, $text)) eq $text, "$name round trip, runs of $len");
    }
}
done_testing();
