# Subs whose first statement is `my $x = shift` or `my (...) = @_`: the
# lexicals get copies of the arguments (and @_ keeps what a shift leaves),
# however the sub is called.
use strict;
use warnings;
use Checks;

sub first { my $x = shift; return defined $x ? "$x|@_" : "undef|@_" }
is(first(1, 2, 3), "1|2 3", 'first argument taken, rest left in @_');
is(first(), "undef|", 'no argument');
is(first(undef, 5), "undef|5", 'undefined first argument');

my $v = 10;
sub bump { my $x = shift; $x++; $_[0]++ if @_; return $x }
my $w = 1;
is(bump($v, $w), 11, 'the lexical is a copy');
is("$v $w", "10 2", 'the caller variable of the copy unchanged, the rest still aliased');

sub args_seen { package DB; my @c = caller(1); return join ",", @DB::args }
sub with_caller { my $x = shift; return args_seen() }
is(with_caller(7, 8, 9), "7,8,9", 'caller sees the arguments of the call, as a shift leaves them');

{ package Tie; sub TIESCALAR { my $n = 0; bless \$n } sub FETCH { ${$_[0]}++; "t" } sub STORE {} }
tie my $t, 'Tie';
sub take { my $x = shift; return $x . $x }
is(take($t), "tt", 'tied argument copied');
is(${tied($t)}, 1, 'tied argument fetched once');

my %h = (k => "hv");
is(take($h{k}), "hvhv", 'hash element argument');
my @a = (4);
is(take($a[0]), "44", 'array element argument');

sub amper { my $x = shift; return "$x:" . scalar(@_) }
sub outer { &amper }
is(outer("a", "b"), "a:1", 'call that shares the caller\'s @_');
is(join(",", map { amper($_, 1) } 1 .. 3), "1:1,2:1,3:1", 'called in a loop');

sub count_down { my $n = shift; return $n <= 0 ? "" : $n . count_down($n - 1) }
is(count_down(5), "54321", 'recursion');

sub jump { goto &first }
is(jump(6, 7), "6|7", 'goto to a sub that shifts');

my @warned;
local $SIG{__WARN__} = sub { push @warned, $_[0] };
my $use_line = __LINE__ + 2;
sub uses_undef { my $x = shift;
    return $x + 1 }
uses_undef(undef);
like($warned[0] // "", qr/line $use_line\./, 'warning placed at the line of the use');

sub shift_then_array { my $self = shift; my @rest = @_; return scalar(@rest) . ($self // "u") }
is(shift_then_array("s", 1, 2), "2s", 'rest read as a list');
sub readonly_arg { my $x = shift; $x .= "!"; return $x }
is(readonly_arg("lit"), "lit!", 'constant argument copied, copy modified');

sub pair { my ($p, $q) = @_; return join ",", map { defined($_) ? $_ : "u" } $p, $q, scalar(@_) }
is(pair(1, 2), "1,2,2", 'list of lexicals from @_');
is(pair(1), "1,u,1", 'fewer arguments than lexicals');
is(pair(1, 2, 3), "1,2,3", 'more arguments than lexicals');
is(pair(), "u,u,0", 'no arguments');
is(pair($t, "x"), "t,x,2", 'tied argument in the list');
is(${tied($t)}, 2, 'tied argument fetched once more');
sub pair_mod { my ($p, $q) = @_; $p .= "!"; $_[1] .= "?"; return $p }
my ($m1, $m2) = ("a", "b");
is(pair_mod($m1, $m2) . $m1 . $m2, "a!ab?", 'copies in the lexicals, aliases in @_');
sub pair_caller { my ($p) = @_; return args_seen() }
is(pair_caller(4, 5), "4,5", 'caller sees the arguments');

done_testing();
