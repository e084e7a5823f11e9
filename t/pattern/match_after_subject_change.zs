# The match variables after the subject's text is replaced: a tied subject
# hands out a new buffer at every read, a plain one gets a new buffer when
# assigned.  Offsets counted by hand (python3's re.finditer agrees).
use strict;
use warnings;
use Checks;

package Twin;
sub TIESCALAR { my $v = $_[1]; bless \$v }
sub FETCH { ${ $_[0] } }
sub STORE { ${ $_[0] } = $_[1] }

package main;

# A tied subject: pos() fetches again, and @- still counts characters of
# the text that was matched.
{
    tie my $h, "Twin", "h";
    $h = "\x{263a}e\x{e9}xe" x 100;
    my ($sum, $starts, $caps) = (0, 0, "");
    while ($h =~ /e/g) { $sum += pos($h) + $-[0] }
    is($sum, 100200, "tied subject: pos and \@- over a UTF-8 /g loop");
    while ($h =~ /(x)(e)/g) { $starts += $-[2]; $caps .= "$1$2" if length($caps) < 6 }
    is($starts, 5 * 4950 + 4 * 100, "tied subject: \@- of a capture group");
    is($caps, "xexexe", "tied subject: captures of a /g loop");
    ok($h =~ /\x{e9}(x)/ && $1 eq "x" && $-[1] == 3 && $+[0] == 4, "tied subject: a single match");
    my @all = ($h =~ /(e)/g);
    is(scalar(@all), 200, "tied subject: list /g");
}

# A plain subject whose buffer is gone: the offsets that need its text
# and the captures give nothing, and reading them is safe.
{
    our $g = "a\n\x{3b1}" x 2;
    ok($g =~ /(\n)/g, "plain subject matched");
    is("$-[0] $+[0] $-[1] " . pos($g), "1 2 1 2", "offsets before the change");
    is($1, "\n", "capture before the change");
    undef $g;
    ok(!defined $-[0] && !defined $+[1], "UTF-8 offsets once the buffer is freed");
    ok(!defined $1, "capture once the buffer is freed");

    $g = "a\n\x{3b1}" x 2;
    $g =~ /(\n)/g;
    $g = "ye\x{e9}a\x{3b1}exx" x 105;
    my @seen;
    local $SIG{__WARN__} = sub { push @seen, $_[0] };
    my $k;
    my $joined = "x" . $k;
    is(scalar(@seen), 1, "a warning handler runs after the subject was replaced");
    like($seen[0], qr/uninitialized value \$k/, "the warning is the expected one");
    ok(!defined $1 || length($1) == 1, "the capture read by the handler is safe");
}

# What keeps working: offsets and captures of unchanged subjects, and
# captures of a non-global match, which keeps its own copy.
{
    my @cases = (
        # subject, pattern, @- , @+
        ["abcdef", qr/c(d)/, "2 3", "4 4"],
        ["\x{263a}\x{263a}cd", qr/c(d)/, "2 3", "4 4"],
        ["\x{e9}t\x{e9}", qr/(t)(\x{e9})/, "1 1 2", "3 2 3"],
    );
    for my $c (@cases) {
        my ($s, $re, $minus, $plus) = @$c;
        $s =~ $re;
        is("@-", $minus, "\@- of $re");
        is("@+", $plus, "\@+ of $re");
    }

    my $x = "hello world";
    $x =~ /(w\w+)/;
    $x = "zzz" x 50;
    is($1, "world", "non-global capture after the subject is assigned");

    for my $s ("a1b22c333", "\x{263a}1\x{263a}22\x{263a}333") {
        my (@caps, @starts);
        while ($s =~ /(\d+)/g) { push @caps, $1; push @starts, $-[1] }
        is("@caps", "1 22 333", "captures of a /g loop");
        is("@starts", "1 3 6", "\@- of a /g loop");
    }

    my $w = "a\n\x{3b1}";
    $w =~ /(\n)/g;
    my $inside;
    local $SIG{__WARN__} = sub { $inside = $1 };
    my $u;
    my $joined = "x" . $u;
    is($inside, "\n", "a warning handler reads the capture of an unchanged subject");

    my @order;
    { package Noted; sub DESTROY { push @order, "destroyed" } }
    sub replace_subject { my $y = "abc"; $y =~ /(b)/g; $y = bless {}, "Noted"; return }
    replace_subject();
    push @order, "returned";
    is("@order", "destroyed returned", "a matched lexical still goes at its scope's end");

    sub last_capture { my $y = "x\x{263a}b"; $y =~ /(b)/g; return "$1 $-[1]" }
    is(last_capture(), "b 2", "capture and offset inside a sub");
    is(last_capture(), "b 2", "and again, with a fresh lexical");
}

done_testing();
