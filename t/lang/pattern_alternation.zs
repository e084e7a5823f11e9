# Alternations with an alternative of unbounded width (a recursion into an
# enclosing group, a starred atom): what follows the alternation may start
# anywhere after it.  The non-recursive rows agree with python3's re module;
# the recursive ones are worked out by hand.
use Checks;

sub outcome {
    my ($re, $text) = @_;
    return 'no' unless $text =~ $re;
    my @groups = map { defined $_ ? $_ : '-' } ($1, $2, $3)[0 .. $#- - 1];
    return join '|', $&, @groups;
}

# [pattern, subject, "$&|$1|$2..." or "no"]
my @cases = (
    [qr/^(x(y|(?1))z)/,        'xxyzz',    'xxyzz|xxyzz|xyz'],
    [qr/^(x(y|(?1))z)/,        'xyz',      'xyz|xyz|y'],
    [qr/^(x(?:y|(?1))z)/,      'xxxyzzz',  'xxxyzzz|xxxyzzz'],
    [qr/(x(?:y|(?1))z)/,       'xxyzz',    'xxyzz|xxyzz'],
    [qr/^(x(?:(?1)|y)z)/,      'xxyzz',    'xxyzz|xxyzz'],
    [qr/^(x(?:y|(?1)|b)z)/,    'xxbzz',    'xxbzz|xxbzz'],
    [qr/^(x(?:y|(?1))z)/,      'xxyz',     'no'],
    [qr/^(\((?:a|(?1))\))$/,   '((a))',    '((a))|((a))'],
    [qr/^(\(([a]|(?1))\))$/,   '(((a)))',  '(((a)))|(((a)))|((a))'],
    [qr/^x(?:y|a*)z/,          'xaaaz',    'xaaaz'],
    [qr/^x(?:a*|y)z/,          'xaaaz',    'xaaaz'],
    [qr/^x(?:y|(a)*)z/,        'xaaaz',    'xaaaz|a'],
    [qr/^x(?:y|a*)z/,          'xz',       'xz'],
    [qr/^x(?:y|a*)z/,          'xaaay',    'no'],
    [qr/^x(?:y|a*b)c/,         'xaaaabc',  'xaaaabc'],
    [qr/^(?:y|a*)(?:p|q*)z/,   'aaqqqz',   'aaqqqz'],
    [qr/x(?:y|a*)z/,           '--xaaz',   'xaaz'],
    [qr/^x(?:y|a*?)z/,         'xaaz',     'xaaz'],
    [qr/^x(?:y|\w+)z/,         'xabcdz',   'xabcdz'],
    [qr/^x(?:y|(?:ab)*)z/,     'xababz',   'xababz'],
    # literal alternatives that begin the pattern, one going on unbounded
    [qr/(?:x!|ya*z)w/,         'yaaaaaazw',    'yaaaaaazw'],
    [qr/(?:x!|ya{2,}z)w/,      'yaaaaaazw',    'yaaaaaazw'],
    [qr/(?:ab|c\d+d)e/,        'c12345de',     'c12345de'],
    [qr/(?:foo|ba.*r)!/,       '--baxxxxxxr!', 'baxxxxxxr!'],
    [qr/(?:aa|b(?:cd)*e)f/,    'xbcdcdcdef',   'bcdcdcdef'],
    [qr/(?:x!|yab)w/,          'yabw',         'yabw'],
    [qr/(?:x!|ya*z)w/,         'yaaaaaaz',     'no'],
    [qr/(?:x!|y(?R)z)w/,       'yyx!wzwzw',    'yyx!wzwzw'],
);
for my $c (@cases) {
    my ($re, $text, $want) = @$c;
    my $got = outcome($re, $text);
    ok($got eq $want, "$re on '$text': got $got, want $want");
}
done_testing();
