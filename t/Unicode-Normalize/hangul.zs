# Hangul syllables and conjoining jamo at the edges of their ranges: the
# first and last syllable and the code points just outside, the first and
# last leading consonant, vowel and trailing consonant and their neighbours.
# Expected values: python3's unicodedata (normalize and is_normalized), run
# by the test.  The rows are ones that no Unicode version since 5.2 changed
# (the syllable arithmetic, and code points assigned by 5.2 or unassigned
# ever since, without decompositions), so the newer database python may
# carry gives the same answers.  The test needs no data folder.
use strict;
use Checks;
use Unicode::Normalize qw(NFC NFD NFKC NFKD checkNFC checkNFD checkNFKC checkNFKD getCanon getComposite);

sub hex_of { join ' ', map { sprintf '%04X', ord } split //, $_[0] }
sub text_of { join '', map { chr hex } split ' ', $_[0] }

# Each input: its code points in hex.
my @inputs = (
    'AC00', 'D7A3', 'D7A4', 'ABFF', 'D7A2', 'AC01', 'AC1B', 'AC1C', 'D788',
    '1100 1161', '1112 1175', '1112 1175 11C2', '1100 1161 11A8', '1100 1175 11C2',
    '1113 1161', '1100 1160', '1100 1176', '0041 1161', '1112 1176',
    'AC00 11A8', 'AC00 11C2', 'AC00 11A7', 'AC00 11C3', 'D788 11C2', 'D788 11C3',
    'D7A3 11A8', 'D7A4 11A8', 'D7A4 11C2', 'ABFF 11A8', 'AC01 11A8', 'D7A3 11C2',
    'D7A4 1161', '1100 0300 1161', 'AC00 0300 11A8', '1100 1161 0300',
    '1100', '1161', '11A8', '11C2', '11A7', '1160',
);

# python3 prints, per input: NFC NFD NFKC NFKD | the four is_normalized.
my $program = <<'PY';
import sys, unicodedata
for arg in sys.argv[1:]:
    s = ''.join(chr(int(h, 16)) for h in arg.split())
    forms = ('NFC', 'NFD', 'NFKC', 'NFKD')
    out = [' '.join('%04X' % ord(c) for c in unicodedata.normalize(f, s)) for f in forms]
    out += ['1' if unicodedata.is_normalized(f, s) else '0' for f in forms]
    print(';'.join(out))
PY
open my $py, '-|', 'python3', '-c', $program, @inputs or die "python3: $!";
my @rows = <$py>;
close $py or die "python3 failed: $?";
chomp @rows;
ok(@rows == @inputs, 'python3 answered for every input') or exit 1;

my @forms = (['NFC', \&NFC], ['NFD', \&NFD], ['NFKC', \&NFKC], ['NFKD', \&NFKD]);
my @checks = (['checkNFC', \&checkNFC], ['checkNFD', \&checkNFD], ['checkNFKC', \&checkNFKC],
              ['checkNFKD', \&checkNFKD]);
for my $i (0 .. $#inputs) {
    my @want = split /;/, $rows[$i], -1;
    my $text = text_of($inputs[$i]);
    my @wrong;
    for my $f (0 .. 3) {
        my $got = hex_of($forms[$f][1]->($text));
        push @wrong, "$forms[$f][0] [$got], want [$want[$f]]" if $got ne $want[$f];
        # A quick check may say maybe; a yes or a no must be right.
        my $answer = $checks[$f][1]->($text);
        next unless defined $answer;
        push @wrong, "$checks[$f][0] says " . ($answer ? 'yes' : 'no') . ", python3 " . $want[$f + 4]
            if !!$answer != !!$want[$f + 4];
    }
    ok(!@wrong, "[$inputs[$i]]") or print map { "# $_\n" } @wrong;
}

# The per-character queries agree with the forms: the canonical text of a
# single code point is its NFD where that differs, a composite of two is
# their NFC where that is one character.
for my $i (0 .. $#inputs) {
    my @cps = map { hex } split ' ', $inputs[$i];
    my @want = split /;/, $rows[$i], -1;
    if (@cps == 1) {
        my $canon = getCanon($cps[0]);
        my $want = $want[1] eq $inputs[$i] ? undef : $want[1];
        ok(defined $canon ? defined $want && hex_of($canon) eq $want : !defined $want,
           "getCanon($inputs[$i])") or print "# got [", defined $canon ? hex_of($canon) : 'undef', "]\n";
    } elsif (@cps == 2) {
        my $composite = getComposite($cps[0], $cps[1]);
        my $want = $want[0] =~ /^([0-9A-F]+)$/ ? hex $1 : undef;
        ok(defined $composite ? defined $want && $composite == $want : !defined $want,
           "getComposite($inputs[$i])") or printf "# got %s\n", defined $composite ? sprintf('%04X', $composite) : 'undef';
    }
}
done_testing();
