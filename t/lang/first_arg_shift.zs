# Subs whose first statement is `my $x = shift`: the lexical gets a copy of
# the first argument and @_ keeps the rest, however the sub is called.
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
sub uses_undef { my $x = shift;
    return $x + 1 }   # the line the warning names
uses_undef(undef);
like($warned[0] // "", qr/line 47\./, 'warning placed at the line of the use');

sub shift_then_array { my $self = shift; my @rest = @_; return scalar(@rest) . ($self // "u") }
is(shift_then_array("s", 1, 2), "2s", 'rest read as a list');
sub readonly_arg { my $x = shift; $x .= "!"; return $x }
is(readonly_arg("lit"), "lit!", 'constant argument copied, copy modified');

done_testing();
