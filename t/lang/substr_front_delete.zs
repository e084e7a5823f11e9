# Removing bytes from the front of a string (4-argument substr, substr as
# an lvalue) leaves exactly the rest, whatever the string was: bytes or
# UTF-8, tied, shared with a copy, appended to afterwards; and replacing a
# stretch near the front by fewer bytes keeps the bytes before it.
use strict;
use warnings;
use Checks;

# A string eaten from the front, piece by piece, in each of the three forms.
my @forms = (
    ['4-arg substr',      sub { substr($_[0], 0, $_[1], '') }],
    ['lvalue substr',     sub { my $p = substr($_[0], 0, $_[1]); substr($_[0], 0, $_[1]) = ''; $p }],
    ['lvalue substr, N',  sub { my $p = substr($_[0], 0, $_[1]); (substr($_[0], 0, $_[1])) = (''); $p }],
);
for my $form (@forms) {
    my ($name, $take) = @$form;
    for my $text ('abcdefghij' x 300, "\x{263a}b\x{e9}d\x{1f600}" x 200) {
        my $s = $text;
        my ($pieces, $ok, $size) = ('', 1, 1);
        while (length $s) {
            my $taken = length($pieces) + $size;
            my $want_rest = $taken < length($text) ? substr($text, $taken) : '';
            my $piece = $take->($s, $size);
            $pieces .= $piece;
            $ok = 0 unless $s eq $want_rest;
            $size = $size % 7 + 1;
        }
        my $kind = utf8::is_utf8($text) ? 'UTF-8' : 'bytes';
        is($ok && $pieces eq $text ? 'whole' : 'broken', 'whole', "$name eats $kind from the front");
    }
}

# The length of a UTF-8 string after each removal, with every remembered
# length checked against a count (a wrong one is fatal).
{
    local ${^UTF8CACHE} = -1;
    my $text = "\x{263a}b\x{e9}d\x{1f600}" x 100;
    my $s = $text;
    my ($ok, $size) = (1, 1);
    while (length $s) {
        my $want = length($s) - $size;
        $want = 0 if $want < 0;
        substr($s, 0, $size, $size % 2 ? '' : "\x{e9}");
        $want++ unless $size % 2;
        $ok = 0 unless length($s) == $want;
        $size = $size % 5 + 1;
    }
    is($ok ? 'right' : 'wrong', 'right', 'lengths after UTF-8 removals and replacements');
}

# Appending after the front was removed, and removing again.
{
    my $s = join '', map { chr(65 + $_ % 26) } 0 .. 999;
    my $want = $s;
    for my $round (1 .. 50) {
        substr($s, 0, 13, '');
        $s .= "<$round>";
        $want = substr($want, 13) . "<$round>";
    }
    is($s, $want, 'appends between front removals');
    $s =~ s/^(...)//;
    is($s, substr($want, 3), 's/// after front removals');
}

# Front removals followed by appends long enough to make the buffer grow:
# the string must stay equal to a model built by appends alone (the model
# never loses its front, so a reallocation that forgets the removed bytes,
# or copies from the wrong place, shows as a difference).
{
    my @removals = (
        ['4-arg substr',  sub { substr($_[0], 0, $_[1], '') }],
        ['lvalue substr', sub { substr($_[0], 0, $_[1]) = '' }],
        ['s/^.{N}//s',    sub { my $n = $_[1]; $_[0] =~ s/^.{$n}//s }],
    );
    for my $removal (@removals) {
        my ($name, $remove) = @$removal;
        for my $unit ('abcdefghijklm', "\x{263a}b\x{e9}") {
            my $s = $unit x 40;
            my $model = $s;
            my ($cut, $ok) = (0, 1);
            for my $round (1 .. 60) {
                my $n = 1 + ($round * 7) % 23;
                $n = length($s) if $n > length($s);
                $remove->($s, $n);
                $cut += $n;
                # every few rounds a piece far larger than anything kept so far
                my $piece = ($round % 9 == 0 ? "[$round]" x 700 : "<$round>" x ($round * 3)) . $unit;
                $s .= $piece;
                $model .= $piece;
                $ok = 0 unless $s eq substr($model, $cut);
            }
            my $kind = utf8::is_utf8($unit) ? 'UTF-8' : 'bytes';
            is($ok ? 'same' : 'differs', 'same', "$name then growing appends ($kind): equal to the model");
            is(length($s), length($model) - $cut, "$name then growing appends ($kind): length");
        }
    }
}

# A copy sharing the buffer keeps its text.
{
    my $orig = 'xyz' x 400;
    my $copy = $orig;
    my %h = (k => $orig);
    substr($orig, 0, 3, '');
    substr($orig, 0, 3) = '';
    is(length($copy) . length($h{k}) . length($orig), '12001200' . '1194', 'shared copies untouched');
    is(substr($copy, 0, 6) . substr($orig, 0, 3), 'xyzxyzxyz', 'copy and original');
}

# Tied: the deletion reads the value once and stores the rest once.
{
    package Tracer;
    our @log;
    sub TIESCALAR { my $v = $_[1]; bless \$v }
    sub FETCH { push @log, 'FETCH'; ${$_[0]} }
    sub STORE { push @log, "STORE " . length($_[1]); ${$_[0]} = $_[1] }
    package main;
    tie my $t, 'Tracer', 'q' x 500;
    @Tracer::log = ();
    my $piece = substr($t, 0, 2, '');
    is("$piece @Tracer::log", 'qq FETCH STORE 498', 'tied value, 4-arg substr');
    @Tracer::log = ();
    substr($t, 0, 8) = '';
    is(join(' ', grep { /STORE/ } @Tracer::log), 'STORE 490', 'tied value, lvalue substr');
    untie $t;
}

# Replacing a stretch near the front by fewer bytes keeps the bytes before
# it (expected values written out by hand).
{
    my @cases = (
        ['abcd',     1, 2, 'Q',  'aQd'],
        ['abcdefgh', 1, 2, 'Q',  'aQdefgh'],
        ['abcdefgh', 2, 3, '',   'abfgh'],
        ['abcdefgh', 3, 4, 'XY', 'abcXYh'],
        ['abcdefgh', 0, 3, 'Z',  'Zdefgh'],
        ["\x{263a}\x{263a}abcdef", 1, 3, 'z', "\x{263a}zcdef"],
    );
    for my $c (@cases) {
        my ($text, $at, $len, $with, $want) = @$c;
        my $s = $text;
        substr($s, $at, $len, $with);
        my $l = $text;
        substr($l, $at, $len) = $with;
        (my $shown = $text) =~ s/([^ -~])/sprintf '\\x{%x}', ord $1/ge;
        is("$s|$l" eq "$want|$want" ? 'same' : 'differs', 'same', "substr('$shown', $at, $len) replaced by '$with'");
    }
    # The same far into a long string, where the chop offset takes more than
    # one byte.
    my $s = ('0123456789' x 40) . 'TAIL' . ('-' x 500);
    substr($s, 300, 104, '#');
    is(substr($s, 295, 10) . ' ' . length($s), '56789#---- 801', 'long head kept');
    $s = ('0123456789' x 40) . 'TAIL' . ('-' x 500);
    substr($s, 100, 301, '#');
    is(substr($s, 95, 10) . ' ' . length($s), '56789#AIL- 604', 'head kept past a long removal');
}

# pos() after a front removal is reset with the rest of the string.
{
    my $s = 'aXbXcXdX' x 100;
    $s =~ /X/g;
    substr($s, 0, 2, '');
    is(defined pos($s) ? 'set' : 'reset', 'reset', 'pos reset by a front removal');
    my @at;
    push @at, pos($s) while $s =~ /X/g && @at < 3;
    is("@at", '2 4 6', 'matches after a front removal');
}

done_testing();
