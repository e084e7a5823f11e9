# Compile errors found while an action of the grammar or the optimiser
# holds a half-built tree: the die releases the tree with the failed
# unit.  The leak-checking sanitizer run sees what a failed eval keeps;
# here each error is checked for its message, twice over.
use strict;
use warnings;
use Checks;

BEGIN { package Dog; our %FIELDS = (age => 1) }
use constant LIST => [1];

my @cases = (
    [q{my $x; local $x},                 qr/^Can't localize lexical variable \$x /],
    [q{my $_; { local $_ = 5; }},        qr/^Can't localize lexical variable \$_ /],
    [q{delete local my $n},              qr/^Can't localize lexical variable \$n /],
    [q{local (my $m, our $y)},           qr/^Can't localize lexical variable \$m /],
    [q{local our $w; local my ($d, $e)}, qr/^Can't localize lexical variable \$d /],
    [q{my %h; local %h{a}},              qr/^Can't localize lexical variable %h /],
    [q{my @w = map { local my $h } 1},   qr/^Can't localize lexical variable \$h /],
    [q{my $s = sub { local my $n }},     qr/^Can't localize lexical variable \$n /],
    [q{"${\ local my $f}"},              qr/^Can't localize lexical variable \$f /],
    [q{my Dog $s; my $v = $s->{name}},   qr/^No such class field "name" in variable \$s of type Dog /],
    [q{my Dog $s; my @v = @{$s}{qw(name age)}}, qr/^No such class field "name" /],
    [q{my $v = LIST->{a}},               qr/^Constant is not a HASH reference /],
    [q{delete 1},                        qr/^delete argument is not a HASH or ARRAY element or slice /],
    [q{1 = 2},                           qr/^Can't modify constant item in scalar assignment /],
    [q{local 1},                         qr/^Can't modify constant item in local /],
    [q{sub two($$); two(1)},             qr/^Not enough arguments for main::two /],
    [q{sub one($); one(1, 2)},           qr/^Too many arguments for main::one /],
    [q{push 1, 2},                       qr/^Type of arg 1 to push must be array /],
);
for my $case (@cases) {
    my ($code, $want) = @$case;
    for my $round (1, 2) {
        no warnings;
        eval $code;
        like($@, $want, "$code ($round)");
    }
}

# Loading the module of %- fails when nothing can be found: the name the
# statement had read goes with the failed unit.
{
    local @INC = ();
    for my $round (1, 2) {
        eval q{our %-; 1};
        like($@, qr/^Can't locate Tie\/Hash\/NamedCapture\.zm /, "our %- without its module ($round)");
    }
}
done_testing();
