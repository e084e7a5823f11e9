# A call's arguments become its @_ after its pad is current: on a depth
# reached for the first time, on a pad used before, when the @_ left from
# an earlier use is a real array whose clearing frees values, and when
# those values' destructors call the same sub or die.
use strict;
use warnings;
use Checks;

my @log;
{ package Tracked; sub new { bless { n => $_[1] } } sub DESTROY { push @log, "free $_[0]{n}"; $_[0]{then}->() if $_[0]{then} } }

# Aliases: each level adds one to the caller's variable through $_[0].
sub bump_down { my $d = $_[1]; $_[0]++; bump_down(my $v = $_[0], $d - 1) if $d; return $_[0] }
for my $depth (0, 1, 5, 120) {
    my $x = 10;
    my $deep = 0;
    local $SIG{__WARN__} = sub { $deep++ if $_[0] =~ /^Deep recursion on subroutine "main::bump_down"/ };
    is(bump_down($x, $depth), 11, "depth $depth: own alias");
    is($x, 11, "depth $depth: caller's variable");
    is($deep, $depth >= 100 ? 1 : 0, "depth $depth: recursion warnings");
}

# A sub that makes its @_ real with values only @_ holds, then is called
# again at the same depth and at a new one.
sub keep_objects { my $tag = shift; @_ = (Tracked->new($tag)); return scalar(@_) . " $tag" }
@log = ();
is(keep_objects('a'), '1 a', 'real @_: first call');
is(keep_objects('b'), '1 b', 'real @_: second call');
is("@log", 'free a free b', 'real @_: values freed when each call ends');

# A real @_ emptied inside the sub frees a value whose destructor calls the
# sub again or dies; the outer call keeps its own record and arguments.
my @seen;
sub clear_args {
    my $tag = shift;
    @_ = (@_, Tracked->new($tag));
    $_[-1]{then} = $_[0];
    @_ = ();
    push @seen, $tag;
    return (caller(0))[3] . " $tag";
}
my @cases = (
    ['destructor calls the sub', sub { clear_args('inner', undef) }, 'inner outer', ''],
    ['destructor dies', sub { die "gone\n" }, 'outer', "gone\n"],
);
for my $case (@cases) {
    my ($name, $then, $want, $warning) = @$case;
    @seen = ();
    my $warned = '';
    local $SIG{__WARN__} = sub { $warned .= $_[0] };
    is(clear_args('outer', $then), 'main::clear_args outer', "$name: value");
    is("@seen", $want, "$name: calls in order");
    like($warned, $warning ? qr/\Q$warning\E/ : qr/^\z/, "$name: warning");
}
done_testing();
