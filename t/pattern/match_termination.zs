# Matches that must end, and compile in time proportional to the pattern:
# list-context /g where \G stands after the start of the pattern, the
# substring pre-check of a byte-stepping (\C) pattern on a UTF-8 subject,
# a die inside the match, and long patterns.
use Checks;
sub show { join ',', map { defined $_ ? "[$_]" : '[undef]' } @_ }

# Each list is every match, left to right, none found twice.
my @global = (
    ['D',      qr/x\G|D/,   '[D]'],
    ['aDbD',   qr/x\G|D/,   '[D],[D]'],
    ['aDbD',   qr/xx\G|D/,  '[D],[D]'],
    ['aDbDcD', qr/xxx\G|D/, '[D],[D],[D]'],
    ['abab',   qr/b\G|a/,   '[a],[a]'],
    # patterns without \G keep their usual matches
    ['xa',     qr/x*/,      '[x],[],[]'],
    ['aaa',    qr/a|\G/,    '[a],[a],[a],[]'],
    ['a1b22',  qr/\d+/,     '[1],[22]'],
);
for my $case (@global) {
    my ($subject, $re, $want) = @$case;
    my @all = $subject =~ /$re/g;
    ok(show(@all) eq $want, "$subject =~ $re: " . show(@all));
}

# \C steps through the bytes of a UTF-8 subject, the pre-check's shifts
# count characters: a failed start-class retry must still move on.
{
    my $s = "o\xff\xff\xff";
    utf8::upgrade($s);
    (my $t = $s) =~ s/e\C\xff\xff/-/g;
    ok($t eq $s, 'no match, nothing replaced');
    my @parts = split /e\C\xff\xff/, $s;
    ok(@parts == 1 && $parts[0] eq $s, 'split finds no separator');
    my $m = "oeX\xff\xff";
    utf8::upgrade($m);
    (my $u = $m) =~ s/e\C\xff\xff/-/g;
    ok($u eq 'o-', "a match of the same shape is still found: $u");
}

# A tail substring found at the very end of the subject while the start
# class contradicts every place before it: the pre-check's retries must
# move on (and so end), on a UTF-8 subject as on bytes.  Expected results
# from python3's re.sub(pat, 'x', subject, flags=re.I).
{
    my @cases = (
        # pattern,      subject,     result
        ['$6r$f?$f?', "\xffw",     "\xffw"],
        ['$6r$f?$f?', "\xffw\n",  "\xffw\n"],
        ['$6r$f?$f?', "ab\n6r",    "ab\n6r"],
        ['w$f?$f?',   "\xffw",     "\xffx"],
        ['w$f?$f?',   "\xffw\n",  "\xffx\n"],
        ['6r$f?$f?',  "ab\n6r",    "ab\nx"],
        ['$f?$f?',    "\xffw",     "\xffwx"],
    );
    for my $case (@cases) {
        my ($p, $subject, $want) = @$case;
        for my $wide (0, 1) {
            my $s = $subject;
            utf8::upgrade($s) if $wide;
            $s =~ s/$p/x/gi;
            ok($s eq $want, "s/$p/x/gi, " . ($wide ? 'UTF-8' : 'bytes') . ' subject');
        }
    }
}

# The optimiser's offsets of a repeated group that repeats without bound.
ok("aaa" =~ /^(?>a+)+$/ && "aab" !~ /^(?>a+)+$/, 'atomic group repeated');
ok("xaaay" =~ /x(?>a+)+y/ && "xy" !~ /x(?>a+)+y/, 'atomic group repeated between literals');

# A die inside the match leaves the pattern usable, and the captures of the
# last success visible.
{
    my $re = qr/(a)|(?0)/;
    my @errors;
    for (1 .. 3) {
        "a" =~ $re;
        eval { "b" =~ $re };
        push @errors, $@;
    }
    ok(@errors == 3 && !grep({ !/^Infinite recursion in regex/ } @errors), 'each match dies: ' . $errors[0]);
    ok("a" =~ $re && $1 eq 'a', 'the pattern matches afterwards');
}

# A failed match of the same pattern keeps the last success's captures.
{
    my @seen;
    for my $s ('ab', 'zz', 'cd') {
        $s =~ /(\w)(b|d)/;
        push @seen, "$1$2";
    }
    ok("@seen" eq 'ab ab cd', "captures after a failure: @seen");
}

# Long sequences of pieces compile (and match) in linear time.
{
    my $count = 200_000;
    my $re = qr/${\ ('[a]' x $count)}/;
    ok(('a' x $count) =~ /^$re\z/, 'long class sequence matches');
    ok(('a' x ($count - 1)) !~ /^$re\z/, 'one short fails');
    my $lits = qr/${\ ('a(?:b)' x 50_000)}/;
    ok(('ab' x 50_000) =~ /^$lits\z/, 'long group sequence matches');
}
done_testing();
