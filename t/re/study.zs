# What the optimiser learns from pattern calls, loops turned into CURLYM and
# literals that fold to a character sequence, seen through the substrings it
# keeps (re::regmust) and through matches that must still succeed.
use Checks;
use re qw(regmust);
print "1..5\n";

# A call is studied through the group it calls; a group met again is
# recursive and ends what is known.
my @calls = (
    # pattern                  anchored  floating
    [qr/(x)(?1)/,              'xx',     ''],
    [qr/(?<n>ab)(?&n)c/,       'ababc',  ''],
    [qr/(a(?1)?b)/,            'a',      'b'],
    [qr/ab(?R)?/,              'ab',     ''],
);
my @wrong;
for my $case (@calls) {
    my ($rx, $anch, $float) = @$case;
    my ($a, $f) = regmust($rx);
    push @wrong, "$rx: $a/$f" unless $a eq $anch && $f eq $float;
}
ok(!@wrong, "@wrong");

my @matches = (
    ["xx", qr/^(x)(?1)$/], ["ababc", qr/^(?<n>ab)(?&n)c$/], ["aabb", qr/^(a(?1)?b)$/],
    ["xababcx", qr/(ab)+c/],
);
@wrong = grep { $_->[0] !~ $_->[1] } @matches;
ok(!@wrong, join ' ', map { $_->[0] } @wrong);
ok("ab" !~ /^(x)(?1)$/ && "xab" !~ /^(a(?1)?b)$/ && "aabb" =~ /a(?R)?b/ && $& eq "aabb",
      "non-matches and the whole-pattern call");

# U+0390 and U+03B0 fold to three characters (python3: "\u0390".casefold()
# is U+03B9 U+0308 U+0301, "\u03b0".casefold() is U+03C5 U+0308 U+0301);
# the folded spelling in a pattern matches the one character.
my @folds = (
    ["\x{390}",        qr/\x{3b9}\x{308}\x{301}/i],
    ["a\x{3b0}b",      qr/a\x{3c5}\x{308}\x{301}b/i],
    ["\x{390}\x{3b0}", qr/^\x{3b9}\x{308}\x{301}\x{3c5}\x{308}\x{301}$/i],
);
@wrong = grep { $_->[0] !~ $_->[1] } @folds;
ok(!@wrong, scalar @wrong);
{
    use re 'debug';
    BEGIN { ${^RE_DEBUG_FLAGS} = 0 }
    ok("x\x{390}" =~ /x\x{3b9}\x{308}\x{301}/i, "traced engine");
}
