# Character offsets in long UTF-8 strings stay right while the strings
# remember positions between calls: random walks of length, substr, index,
# rindex, pos, @- and @+ with modifications in between.  Each answer is
# checked against one worked out from an array of the characters (split
# once, then edited alongside the string), never from the string itself.
# The walks run with the position memory on, and again with every
# remembered answer verified against a full walk (a wrong one is fatal).
use strict;
use warnings;
use Checks;

# Characters of 1 to 4 bytes, and the few the searches look for.
my @alphabet = ('a', 'b', "\n", "\x{e9}", "\x{3b1}", "\x{263a}", "\x{20ac}", "\x{1f600}", 'e', 'e');
my @needles = ('e', "\x{263a}", "e\x{e9}", "\x{1f600}a", "\n");

my $seed = 20261227;
sub rnd { $seed = ($seed * 1103515245 + 12345) % 2147483648; return $seed % $_[0] }
sub random_text { my $len = shift; return join '', map { $alphabet[rnd(scalar @alphabet)] } 1 .. $len }

# The model's answers.
sub model_index {
    my ($chars, $needle, $from) = @_;
    my @n = split //, $needle;
    $from = 0 if $from < 0;
    for (my $i = $from; $i + @n <= @$chars; $i++) {
        my $k = 0;
        $k++ while $k < @n && $chars->[$i + $k] eq $n[$k];
        return $i if $k == @n;
    }
    return -1;
}
sub model_rindex {
    my ($chars, $needle, $from) = @_;
    my @n = split //, $needle;
    $from = @$chars - @n if $from > @$chars - @n;
    for (my $i = $from; $i >= 0; $i--) {
        my $k = 0;
        $k++ while $k < @n && $i + $k < @$chars && $chars->[$i + $k] eq $n[$k];
        return $i if $k == @n;
    }
    return -1;
}
sub model_substr {
    my ($chars, $at, $len) = @_;
    return join '', @$chars[$at .. $at + $len - 1];
}

# One query against the model; returns a description of the first wrong
# answer, or the empty string.
sub query {
    my ($r, $chars, $positions) = @_;
    my $len = @$chars;
    my $kind = rnd(7);
    $kind = 6 if !$positions && ($kind == 4 || $kind == 5);
    my $at = rnd($len + 1);
    if ($kind == 0) {
        return length($$r) == $len ? '' : "length " . length($$r) . " != $len";
    } elsif ($kind == 1) {
        my $l = rnd(5);
        $l = $len - $at if $at + $l > $len;
        my $got = substr($$r, $at, $l);
        return $got eq model_substr($chars, $at, $l) ? '' : "substr($at, $l)";
    } elsif ($kind == 2) {
        my $needle = $needles[rnd(scalar @needles)];
        my ($got, $want) = (index($$r, $needle, $at), model_index($chars, $needle, $at));
        return $got == $want ? '' : "index from $at: $got != $want";
    } elsif ($kind == 3) {
        my $needle = $needles[rnd(scalar @needles)];
        my ($got, $want) = (rindex($$r, $needle, $at), model_rindex($chars, $needle, $at));
        return $got == $want ? '' : "rindex from $at: $got != $want";
    } elsif ($kind == 4) {
        # pos() set and read back, then a match from there.
        pos($$r) = $at;
        return "pos set $at" unless pos($$r) == $at;
        my $want = model_index($chars, 'e', $at);
        my $hit = $$r =~ /e/g;
        return "match from $at" unless ($hit ? 1 : 0) == ($want >= 0 ? 1 : 0);
        return '' unless $hit;
        return pos($$r) == $want + 1 ? '' : "pos after match from $at: " . pos($$r) . " != " . ($want + 1);
    } elsif ($kind == 5) {
        # @- and @+ of a match found by a search from a position.
        pos($$r) = $at;
        my $want = model_index($chars, "\x{263a}", $at);
        return '' unless $$r =~ /(\x{263a})/g;
        return ($-[0] == $want && $+[0] == $want + 1 && $-[1] == $want && $+[1] == $want + 1)
            ? '' : "\@- \@+ from $at: $-[0] $+[0] != $want";
    } else {
        # A character-by-character run over a stretch.
        my $end = $at + rnd(40);
        $end = $len if $end > $len;
        for my $i ($at .. $end - 1) {
            return "substr run at $i" unless substr($$r, $i, 1) eq $chars->[$i];
        }
        return '';
    }
}

# One modification of the string, done to the model too; returns its name.
our $pkg;
sub modify {
    my ($r, $chars) = @_;
    my $len = @$chars;
    my $at = rnd($len + 1);
    my $kind = rnd(13);
    my $piece = random_text(1 + rnd(4));
    my @piece = split //, $piece;
    if ($kind == 0) {
        $$r .= $piece;
        push @$chars, @piece;
        return '.=';
    } elsif ($kind == 1) {
        my $l = rnd(4);
        $l = $len - $at if $at + $l > $len;
        substr($$r, $at, $l, $piece);
        splice @$chars, $at, $l, @piece;
        return '4-arg substr';
    } elsif ($kind == 2) {
        my $l = rnd(4);
        $l = $len - $at if $at + $l > $len;
        substr($$r, $at, $l) = $piece;
        splice @$chars, $at, $l, @piece;
        return 'lvalue substr';
    } elsif ($kind == 3) {
        # s/// of the first "e" from a position, through pos and \G.
        pos($$r) = $at;
        my $want = model_index($chars, 'e', $at);
        $$r =~ s/\G(.*?)e/${1}\x{3b1}\x{3b1}/s;
        splice @$chars, $want, 1, "\x{3b1}", "\x{3b1}" if $want >= 0;
        return 's///';
    } elsif ($kind == 4) {
        $$r =~ tr/a\x{e9}/\x{263a}b/;
        $_ = $_ eq 'a' ? "\x{263a}" : $_ eq "\x{e9}" ? 'b' : $_ for @$chars;
        return 'tr';
    } elsif ($kind == 5) {
        chop $$r;
        pop @$chars;
        return 'chop';
    } elsif ($kind == 6) {
        $$r .= "\n" unless @$chars && $chars->[-1] eq "\n";
        push @$chars, "\n" unless @$chars && $chars->[-1] eq "\n";
        chomp $$r;
        pop @$chars;
        return 'chomp';
    } elsif ($kind == 7) {
        my $other = random_text(100 + rnd(300));
        $$r = $other;
        @$chars = split //, $other;
        return 'assignment';
    } elsif ($kind == 8) {
        # Through a byte string: encoded, then decoded again.
        utf8::encode($$r);
        utf8::decode($$r);
        return 'utf8::encode/decode';
    } elsif ($kind == 9) {
        # read() into the middle of the string.
        my $data = $piece;
        utf8::encode($data);
        open my $fh, '<:utf8', \$data or die;
        read($fh, $$r, scalar(@piece), $at);
        splice @$chars, $at, $len - $at, @piece;
        return 'read into';
    } elsif ($kind == 10) {
        # local on a package copy, changed inside and restored.
        $pkg = $$r;
        {
            local $pkg = $pkg;
            $pkg .= "\x{20ac}" x 3;
            return 'local' unless length($pkg) == $len + 3;
        }
        return 'local restored' unless length($pkg) == $len;
        $$r = $pkg;
        return 'local';
    } elsif ($kind == 11) {
        # Only Latin-1 characters: downgraded, edited through vec, upgraded.
        my $latin = join '', map { ord($_) < 256 ? $_ : 'x' } @$chars;
        $$r = $latin;
        utf8::upgrade($$r);
        my $chars_before = length($$r) + length(substr($$r, $at, 1));
        utf8::downgrade($$r);
        vec($$r, 0, 8) = ord('v') if length $$r;
        utf8::upgrade($$r);
        @$chars = split //, $latin;
        $chars->[0] = 'v' if @$chars;
        return 'downgrade and vec';
    } else {
        # Front deletion.
        my $l = rnd(3);
        $l = $len if $l > $len;
        substr($$r, 0, $l, '');
        splice @$chars, 0, $l;
        return 'front deletion';
    }
}

for my $mode (1, -1) {
    local ${^UTF8CACHE} = $mode;
    for my $walk (1 .. 6) {
        # A new plain string each walk; pos() (which gives it magic of its
        # own) only once the first steps have run without it.
        my $s = random_text(300 + rnd(900));
        my @chars = split //, $s;
        my ($wrong, $last) = ('', 'start');
        for my $step (1 .. 150) {
            for (1 .. 1 + rnd(6)) {
                my $problem = query(\$s, \@chars, $step > 40);
                if ($problem ne '') { $wrong = "$problem after $last"; last }
            }
            last if $wrong ne '';
            $last = modify(\$s, \@chars);
            if ($s ne join '', @chars) { $wrong = "text differs after $last"; last }
        }
        ok($wrong eq '', "walk $walk, mode $mode" . ($wrong eq '' ? '' : ": $wrong"));
    }
}

# Lengths and offsets of one long string across writes of each kind that
# keeps its length in bytes (the cheapest change to miss).
{
    my $s = ("\x{e9}" x 200) . ("ab" x 100);    # 600 bytes, 400 characters
    my $before = join ',', length($s), index($s, 'b'), substr($s, 250, 2);
    substr($s, 0, 2, "\x{263a}");                # two characters become one
    ok(join(',', length($s), index($s, 'b'), substr($s, 249, 2)) eq "399,200,ab", 'substr replacing two characters by one');
    my $t = ("ab" x 100) . ("\x{e9}" x 200);
    ok(index($t, "\x{e9}", 150) == 200 && length($t) == 400, 'offsets before');
    substr($t, 0, 2) = "\x{e9}";                 # 2 bytes for 2 bytes: one character fewer
    ok(index($t, "\x{e9}", 150) == 199 && length($t) == 399, 'same bytes, one character fewer');
    $t =~ tr/a/\x{e9}/;                          # 1 byte to 2 bytes per character
    ok(index($t, "b", 151) == 152 && length($t) == 399 && rindex($t, "b") == 198, 'tr widening characters');
    ok($before eq "400,201,ab", 'first answers');
}

# Tied values fetch a new string on every read: no answer may come from
# an earlier one.
{
    package Flip;
    sub TIESCALAR { my ($class, @texts) = @_; bless { texts => [@texts], at => 0 } }
    sub FETCH { my $self = shift; $self->{texts}[$self->{at}++ % 2] }
    sub STORE { my $self = shift; $self->{texts} = [$_[0], $_[0]] }
    package Keep;
    sub TIESCALAR { my $v = $_[1]; bless \$v }
    sub FETCH { ${$_[0]} }
    sub STORE { ${$_[0]} = $_[1] }
    package main;
    my $one = "\x{263a}" x 150 . 'b' x 150;
    my $two = 'a' x 150 . "\x{263a}" x 150;
    tie my $f, 'Flip', $one, $two;
    my @got = map { substr($f, 140 + $_, 1) . index($f, 'b', 100) . length($f) } 0 .. 3;
    # Three reads a round: substr, index and length see the texts in turn.
    ok("@got" eq join(' ', "\x{263a}-1300", "a150300", "\x{263a}-1300", "a150300"), 'tied value changing between reads');
    # A byte string fetched, upgraded for a wide replacement, stored back.
    tie my $k, 'Keep', "\x{e9}xaxea" x 60;
    substr($k, 3, 0) = "\x{263a}";
    ok($k eq "\x{e9}xa\x{263a}xea" . ("\x{e9}xaxea" x 59), 'tied byte string given a wide character');
    substr($k, 200, 1) = "\x{20ac}";
    ok(index($k, "\x{20ac}") == 200 && length($k) == 361, 'and edited again further on');
}

done_testing();
