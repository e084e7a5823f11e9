# Whitespace split of byte strings at every position within and across
# eight-byte words, with bytes just below and above the space characters;
# numbers read from short digit strings (also from reused fields); hash
# keys of every short length that differ in a single byte.
use strict;
use warnings;
use Checks;
plan(7);

# A pseudo-random byte string over an alphabet full of near-misses: the
# five split spaces, vertical tab and other control bytes, '!' (just above
# the space), high bytes.
my @alphabet = (" ", "\t", "\n", "\r", "\f", "\x0b", "\x01", "\x1f", "\x00", "!", "\x21", "\x80", "\xa0",
                "\xff", "a", "b", "7");
my $seed = 12345;
sub next_rand { $seed = ($seed * 1103515245 + 12345) % 2147483648; return $seed >> 8 }
sub random_string {
    my $len = next_rand() % 41;
    return join "", map { $alphabet[next_rand() % @alphabet] } 1 .. $len;
}
my @subjects = map { random_string() } 1 .. 400;
push @subjects, "", " ", "a", "  a  b  ", "abcdefgh ijklmnop", "abcdefghijklmnopq", "\x0b", "a\x0bb c",
    "12345678 ", " 12345678", "1234567\t8", "x" x 9 . " ", ("y" x 15) . "\f" . ("z" x 3);

# Reference: the same fields by a character class through the engine.
sub reference_fields {
    my ($s) = @_;
    $s =~ s/^[ \t\n\r\f]+//;
    return split /[ \t\n\r\f]+/, $s;
}
sub shown { join "|", map { unpack "H*", $_ } @_ }

{
    my @bad;
    for my $s (@subjects) {
        my @got = split ' ', $s;
        push @bad, unpack("H*", $s) if shown(@got) ne shown(reference_fields($s));
    }
    ok(!@bad, "split ' ' into a list") or diag("@bad[0 .. 2]");
}

{
    my (@bad, @into);
    for my $s (@subjects) {
        @into = split ' ', $s;  # the array's old elements are refilled
        push @bad, unpack("H*", $s) if shown(@into) ne shown(reference_fields($s));
    }
    ok(!@bad, "split ' ' into a reused array") or diag("@bad[0 .. 2]");
}

{
    my @bad;
    my ($x, $y, $z);
    for my $s (@subjects) {
        my $count = split ' ', $s;
        ($x, $y, $z) = split ' ', $s;  # split with a limit of four
        my @want = reference_fields($s);
        (my $stripped = $s) =~ s/^[ \t\n\r\f]+//;
        my @parts = split /[ \t\n\r\f]+/, $stripped, 4;
        my @first = map { $parts[$_] } 0 .. 2;
        my $got = join ",", map { defined($_) ? unpack("H*", $_) : "u" } $x, $y, $z;
        my $expect = join ",", map { defined($_) ? unpack("H*", $_) : "u" } @first;
        push @bad, unpack("H*", $s) if $got ne $expect || $count != @want;
    }
    ok(!@bad, "split ' ' into scalars and counted") or diag("@bad[0 .. 2]");
}

# Numbers from strings: the value, the string kept, and the same answer
# whether the string was read as a number before or not.
{
    my @cases = (
        ["0", 0], ["7", 7], ["007", 7], ["42", 42], ["123456789012345678", 123456789012345678],
        ["999999999999999999", 999999999999999999], ["1234567890123456789", 1234567890123456789],
        ["9223372036854775807", 9223372036854775807], [" 12", 12], ["12 ", 12], ["-5", -5], ["+5", 5],
        ["0 but true", 0], ["42\n", 42], ["42 \t\n", 42], ["123456789012345678\n", 123456789012345678],
        ["4 2", 4], ["42x\n", 42], ["1.5", 1.5], ["3e2", 300], ["", 0],
    );
    my (@bad, %warned, $text);
    local $SIG{__WARN__} = sub { $warned{$text}++ if $_[0] =~ /isn't numeric/ };
    for my $case (@cases) {
        ($text, my $want) = @$case;
        my $s = $text;
        my $sum = $s + 0;
        my $int = int($s);
        my $twice = $s + $s;
        push @bad, $text if $sum != $want || $int != int($want) || $twice != 2 * $want || $s ne $text;
        push @bad, "$text as text" if "$sum" ne "$want";
    }
    my $warnings = join ",", map { unpack "H*", $_ } sort keys %warned;
    push @bad, "warned for $warnings" if $warnings ne join ",", map { unpack "H*", $_ } sort "", "4 2", "42x\n";
    ok(!@bad, 'short digit strings as numbers') or diag("@bad");
}

{
    my @warned;
    local $SIG{__WARN__} = sub { push @warned, $_[0] =~ /isn't numeric/ ? "numeric" : $_[0] };
    my $total = 0;
    my @F;
    for my $line ("12 5 x", "abc 4 y", "00 9 z", "7x 1 w", "3 2 v") {
        @F = split ' ', $line;
        $total += $F[0];
        $total += $F[1] * 100;
    }
    ok($total == 12 + 0 + 0 + 7 + 3 + 2100 && "@warned" eq "numeric numeric",
       'fields reused between numbers and text') or diag("$total @warned");
}

{
    # digits beyond the unsigned range stay a float; digits up to it an integer
    my $big = "18446744073709551615";
    my $above = "18446744073709551616";
    my $ok = ($big + 0) == 18446744073709551615 && sprintf("%.0f", $above + 0) eq "18446744073709551616"
        && ("123456789012345678" + 1) eq "123456789012345679";
    ok($ok, 'long digit strings');
}

# Keys of every length up to twenty, each beside keys that differ only in
# their first, middle or last byte.
{
    my (%h, @bad);
    for my $n (0 .. 20) {
        my $key = join "", map { chr(97 + $_ % 26) } 1 .. $n;
        $h{$key} = $n;
    }
    for my $n (1 .. 20) {
        my $key = join "", map { chr(97 + $_ % 26) } 1 .. $n;
        for my $at (0, int($n / 2), $n - 1) {
            my $near = $key;
            substr($near, $at, 1) = "#";
            push @bad, "$near exists" if exists $h{$near};
        }
        my $copy = substr("$key!", 0, $n);
        push @bad, "$key lost" unless defined $h{$copy} && $h{$copy} == $n;
        $h{$copy}++;
    }
    push @bad, "empty key" unless $h{""} == 0;
    push @bad, "count" unless keys %h == 21 && $h{bcdefghijklmnopqrstu} == 21;
    ok(!@bad, 'keys differing in one byte') or diag("@bad");
}
