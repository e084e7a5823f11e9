# Long chains of quantified atoms compile (the compiler's backtracking score
# doubles with every general quantifier and must not overflow) and match as
# the chain says.  Expected results as given by python3's re.fullmatch
# (which cannot nest 2000 deep: that one needs 2**2000 letters).
use Checks;
my @cases = (
    # pattern piece, repeat, subject, matches
    ['a?',         60, '',         1],
    ['a?',         60, 'a' x 30,   1],
    ['a?',         60, 'a' x 60,   1],
    ['a?',         60, 'b',        0],
    ['a{2}',       60, 'a' x 120,  1],
    ['a{2}',       60, 'a' x 119,  0],
    ['a{2}',       60, 'a' x 121,  0],
    ['(?:ab)?',    70, 'ab' x 70,  1],
    ['(?:ab)?',    70, 'ab' x 10,  1],
    ['(?:ab)?',    70, 'ba',       0],
    ['(a|b){1,2}', 40, 'ab' x 40,  1],
    ['(a|b){1,2}', 40, 'c',        0],
    ['(?:a{2}b?){3}', 20, 'aab' x 60, 1],
);

# Nested counted loops multiply: (?:(?:a){2}){2}... n deep needs 2**n
# letters.  The optimiser's fixed text must not grow with that product.
my @nested = (
    # depth, subject length, matches
    [10,   1024,        1],
    [10,   1023,        0],
    [20,   2**20,       1],
    [20,   2**20 - 1,   0],
    [21,   2**21,       1],
    [2000, 4,           0],
);
plan(@cases + @nested);
for my $case (@cases) {
    my ($piece, $count, $subject, $want) = @$case;
    my $re = eval { qr/^(?:${\ ($piece x $count)})$/ };
    my $got = $re && ($subject =~ $re ? 1 : 0);
    my $shown = length $subject > 10 ? substr($subject, 0, 6) . '... (' . length($subject) . ' characters)' : "'$subject'";
    ok(defined $re && $got == $want, "$piece x $count on $shown") or diag("[$@]");
}
for my $case (@nested) {
    my ($depth, $length, $want) = @$case;
    my $re = eval { my $text = '(?:' x $depth . 'a' . '){2}' x $depth; qr/^$text$/ };
    my $got = $re && (('a' x $length) =~ $re ? 1 : 0);
    # Where the machine stack is smaller than the nesting needs (frames are
    # larger in a sanitizer build), the compile stops with its own error.
    my $refused = !$re && $@ =~ /^Groups nested too deeply in regex /;
    ok($refused || (defined $re && $got == $want), "nested {2} loops, depth $depth, length $length") or diag("[$@]");
}
