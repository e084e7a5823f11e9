# Calls and returns whose operands each give one value (the optimiser
# leaves their list mark out): the callee sees the same @_, caller,
# @DB::args and context, a return gives the same values, and the calls
# that take the general way (native subs, AUTOLOAD, a sub redefined or
# missing, a method, a signal handler or a tied value running code while
# the arguments are built) still find their arguments.
use strict;
use warnings;
use Checks;

my $zero = 0;
my ($p, $q) = (10, 20);
my @arr = (7, 8);
my %h = (k => 'v');

# Argument count and values for 0 to 5 operands of the kinds that give one
# value, and the arguments of a call with a list among them.
sub args_seen { return scalar(@_) . ':' . join(',', map { defined $_ ? $_ : 'u' } @_) }
my @calls = (
    [args_seen(), '0:', 'no operand'],
    [args_seen($p), '1:10', 'a lexical'],
    [args_seen($p + 1, $q - 1), '2:11,19', 'arithmetic'],
    [args_seen($arr[1], $h{k}, 'c'), '3:8,v,c', 'elements and a constant'],
    [args_seen($p < $q ? 'lt' : 'ge', $p && $q, undef // 'd', $zero || 'z'), '4:lt,20,d,z', '?: && // ||'],
    [args_seen(1, 2, 3, 4, 5), '5:1,2,3,4,5', 'five operands'],
    [args_seen($p, @arr), '3:10,7,8', 'an array among them'],
    [args_seen(@arr, $p), '3:7,8,10', 'an array first'],
);
is($_->[0], $_->[1], "arguments: $_->[2]") for @calls;

# @_ aliases the caller's variables; shift and pop leave the rest aliased.
sub set_first { $_[0] = 'set'; return }
sub set_after_shift { shift; $_[0] = 'second'; return }
sub set_last_after_pop { pop; $_[-1] = 'middle'; return }
my ($a1, $a2, $a3) = ('a', 'b', 'c');
set_first($a1);
set_after_shift($a1, $a2);
set_last_after_pop($a1, $a2, $a3);
is("$a1 $a2 $a3", 'set middle c', '@_ aliases the operands');
my @elems = (1, 2);
set_first($elems[1]);
is("@elems", '1 set', '@_ aliases an element');
ok(!eval { set_first(5); 1 } && $@ =~ /^Modification of a read-only value attempted/, 'a constant stays read-only');

# Returns of 0 to 4 values in each context.
sub ret0 { return }
sub ret1 { return $_[0] + 1 }
sub ret2 { return $_[0], $_[0] * 2 }
sub ret3 { return 'x', $_[0], $_[0] < 2 ? 'small' : 'big' }
sub ret4 { return 1, 2, 3, 4 }
sub in_list { return join(',', map { defined $_ ? $_ : 'u' } @_) . '/' . scalar(@_) }
my @rets = (
    [in_list(ret0()), '/0', 'return of none, list'],
    [scalar(ret0()), undef, 'return of none, scalar'],
    [in_list(ret1(4)), '5/1', 'return of one, list'],
    [in_list(ret2(3)), '3,6/2', 'return of two, list'],
    [scalar(ret2(3)), 6, 'return of two, scalar: the last'],
    [in_list(ret3(1)), 'x,1,small/3', 'return of three, list'],
    [scalar(ret3(5)), 'big', 'return of three, scalar'],
    [in_list(ret4()), '1,2,3,4/4', 'return of four, list'],
    [ret1(1) + ret1(2), 5, 'returns consumed at once'],
);
is($_->[0], $_->[1], $_->[2]) for @rets;
my $void_ok = eval { ret2(1); ret4(); ret0(); 1 };
ok($void_ok, 'returns in void context');

# wantarray and caller inside such calls.
sub context { return wantarray ? 'list' : defined(wantarray) ? 'scalar' : 'void' }
my @l = context(1, 2);
my $s = context(1, 2);
my $v;
sub void_context { $v = wantarray ? 'list' : defined(wantarray) ? 'scalar' : 'void'; return }
void_context(1);
is("$l[0] $s $v", 'list scalar void', 'wantarray');
sub who { my @c = caller(0); return "$c[3] $c[4] " . (caller)[2] }
is(who($p, $q), 'main::who 1 ' . __LINE__, 'caller of a call with arguments');
sub who_bare { my @c = caller(0); return $c[4] ? 'args' : 'none' }
is(&who_bare, 'none', 'a call with & and no list has no @_ of its own');

# @DB::args as caller sees it from package DB.
sub db_args { package DB; my @c = caller(1); return join ',', @DB::args }
sub outer { return db_args() }
is(outer('m', $p + 1, $arr[0]), 'm,11,7', '@DB::args');

# goto &sub hands @_ on.
sub target { return scalar(@_) . ":@_" }
sub jumper { $_[0] = 'j'; goto &target }
my $jv = 'orig';
is(jumper($jv, 2), '2:j 2', 'goto &sub');
is($jv, 'j', 'goto &sub after an aliased write');

# A native sub, AUTOLOAD, a missing sub, a sub redefined between calls of
# the same call site.
my $bytes = "\x{100}";
ok(utf8::is_utf8($bytes), 'a native sub with one operand');
our $AUTOLOAD;
sub AUTOLOAD { my $n = $AUTOLOAD; $n =~ s/.*:://; return if $n eq 'DESTROY'; return "auto $n " . scalar(@_) }
is(not_defined_here($p, $q), 'auto not_defined_here 2', 'AUTOLOAD');
sub later;
is(later(1), 'auto later 1', 'a declared sub without a body');
my @site;
for my $round (1 .. 3) {
    no strict 'refs';
    no warnings 'redefine';
    *{'main::changing'} = sub { return "v$round:" . scalar(@_) } if $round > 1;
    push @site, eval { changing($round, $round + 1) } // 'died';
}
sub changing { return 'v1:' . scalar(@_) }
is("@site", 'v1:2 v2:2 v3:2', 'a sub redefined between calls');
{
    local $SIG{__WARN__} = sub { };
    my $gone = eval { no strict 'refs'; &{'Elsewhere::nowhere'}(1); 1 };
    ok(!$gone && $@ =~ /^Undefined subroutine &Elsewhere::nowhere called/, 'a call of a missing sub');
}

# An operand dying leaves the stacks sound for what follows.
sub two { return scalar(@_) }
my $died = eval { two(1, 1 / $zero); 1 };
ok(!$died && $@ =~ /^Illegal division by zero/, 'an operand dies');
my @after = (two(1, 2), two(), two(@arr, 3));
is("@after", '2 0 3', 'calls after an operand died');

# die through calls with one-value operands and returns, with DESTROY order.
my @log;
{
    package Noted;
    sub new { my ($c, $n) = @_; return bless { n => $n }, $c }
    sub DESTROY { push @log, "D$_[0]{n}" }
}
sub inner_die { my $o = Noted->new($_[0]); die "deep $_[0]\n" if $_[0] > 2; return inner_die($_[0] + 1) }
my $r = eval { inner_die(1) };
is($@, "deep 3\n", 'die through recursive calls');
is("@log", 'D3 D2 D1', 'objects go innermost first');

# Methods: invocant and operands, SUPER::, a missing method through AUTOLOAD.
{
    package Base;
    sub new { return bless { v => $_[1] }, $_[0] }
    sub get { return $_[0]{v} }
    sub add { my ($s, $k, $m) = @_; return $s->{v} + $k * ($m // 1) }
    sub count { return scalar(@_) }
    package Derived;
    our @ISA = ('Base');
    sub get { my $s = shift; return $s->SUPER::get() * 10 }
    sub add { my ($s, $k) = @_; return $s->SUPER::add($k + 1, 2) }
    our $AUTOLOAD;
    sub AUTOLOAD { my $n = $AUTOLOAD; $n =~ s/.*:://; return if $n eq 'DESTROY'; return "m $n " . scalar(@_) }
}
my $bo = Base->new(3);
my $do = Derived->new(4);
my @m = ($bo->get, $do->get, $bo->add(2), $do->add(2), $bo->count(1, 2, 3), $do->whatever($p));
is("@m", '3 40 5 10 4 m whatever 2', 'method calls');
ok(!eval { my $u; $u->get; 1 } && $@ =~ /^Can't call method "get" on an undefined value/, 'a method on undef');

# Code that runs while the operands are built: a signal handler between
# ops and a tied scalar's FETCH, both calling subs themselves.
my @handled;
local $SIG{USR1} = sub { push @handled, args_seen('h', 1) . '|' . ret3(7) };
my $with_signal = args_seen($p, kill('USR1', $$) + 0, $q);
is($with_signal, '3:10,1,20', 'a signal handler while operands are built');
is("@handled", '2:h,1|big', 'the handler saw its own calls');
{
    package Fetched;
    sub TIESCALAR { return bless [], $_[0] }
    sub FETCH { return main::args_seen('f') . '+' . scalar(main::ret2(2)) }
}
tie my $tied, 'Fetched';
is(args_seen($p, $tied, $q), '3:10,1:f+4,20', 'a tied operand calls subs');

# return from inside a sort comparator, an eval block and a loop.
sub by_num { return $a <=> $b }
is(join(',', sort by_num 10, 9, 100), '9,10,100', 'return in a sort sub');
sub from_eval { eval { return 'e' . scalar(@_) }; return 'after' }
is(from_eval(1), 'after', 'return from an eval block returns from the eval');
sub from_loop { for my $i (1 .. 5) { return $i * 2 if $i == $_[0] } return 0 }
is(from_loop(3) . from_loop(9), '60', 'return from inside a loop');

done_testing();
