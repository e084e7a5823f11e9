# die with objects, nested evals, $@ handling, caller, wantarray, goto &sub.
use Checks;

package MyErr;
sub new { my ($c, %a) = @_; bless {%a}, $c }
sub throw { my $c = shift; die $c->new(@_) }
sub msg { $_[0]{msg} }
package main;

# objects pass through die and eval unchanged
eval { MyErr->throw(msg => 'bad thing') };
ok(ref $@ eq 'MyErr' && $@->msg eq 'bad thing', 'object in $@');
my $err = $@;
eval { die $err };
ok($@ == $err, 'same object rethrown');
# a reference that is not an object
eval { die { code => 42 } };
ok(ref $@ eq 'HASH' && $@->{code} == 42, 'hash ref');
# die with an empty argument list after a failed eval propagates
my $at;
eval { eval { die "inner\n" }; $at = __LINE__; die };
ok($@ eq "inner\n\t...propagated at control.zs line $at.\n", "propagated: $@");
eval { $at = __LINE__; die };
ok($@ eq "Died at control.zs line $at.\n", "plain die: $@");
# nested eval: the inner one catches, the outer sees success
my $r = eval { eval { die "in\n" }; "outer ok:$@" };
ok($r eq "outer ok:in\n" && $@ eq '', "nested: $r");
# die inside a sub inside eval unwinds the sub
sub thrower { die "from sub\n"; return 1 }
sub middle { thrower(); 'no' }
ok(!defined(eval { middle() }) && $@ eq "from sub\n", 'unwinds subs');
# string eval: syntax errors and run-time errors
my $v = eval "1 + ;";
ok(!defined $v && $@ ne '', 'syntax error in string eval');
$v = eval q{ die "rt\n"; 5 };
ok(!defined $v && $@ eq "rt\n", 'run-time die in string eval');
$v = eval q{ 6 * 7 };
ok($v == 42 && $@ eq '', 'value of string eval');
# eval in list context returns the list, an empty list on failure
my @l = eval { (1, 2, 3) };
ok(@l == 3, 'list eval');
@l = eval { die "x\n" };
ok(@l == 0, 'failed list eval is empty');
# $@ is cleared at the start of a successful eval
$@ = 'stale';
eval { 1 };
ok($@ eq '', 'cleared');
# __DIE__ hook sees objects too and can rethrow a different value
{
    local $SIG{__DIE__} = sub { die "wrapped: " . (ref $_[0] ? ref $_[0] : $_[0]) };
    eval { MyErr->throw(msg => 'm') };
    ok(index($@, 'wrapped: MyErr at control.zs line ') == 0, "die hook: $@");
}

# caller
sub where { my @c = caller(0); my @d = caller(1); [ @c[0 .. 3], $d[3] ] }
sub outer_sub { where() }
my $c = outer_sub();
ok("$c->[0] $c->[1] $c->[3] $c->[4]" eq 'main control.zs main::where main::outer_sub', "caller: @$c");
sub line_of_call { (caller)[2] }
my $line = line_of_call(); my $here = __LINE__;
ok($line == $here, "caller line $line vs $here");
ok(!defined(caller), 'no caller at top level');
sub ev { (caller(1))[3] }
sub in_eval { eval { ev() } }
ok(in_eval() eq '(eval)', 'eval frame');
package Other; sub pk { (caller)[0] } package main;
ok(Other::pk() eq 'main', 'caller package');

# wantarray
sub ctx { wantarray ? 'list' : defined(wantarray) ? 'scalar' : 'void' }
my @a = ctx(); my $s = ctx(); my $vctx;
sub void_ctx { $vctx = wantarray; $vctx = defined $vctx ? 'def' : 'void' }
void_ctx();
ok($a[0] eq 'list' && $s eq 'scalar' && $vctx eq 'void', "wantarray: $a[0] $s $vctx");
sub last_ctx { ctx() }
my @b = last_ctx(); my $t = last_ctx();
ok($b[0] eq 'list' && $t eq 'scalar', 'context passes through the last statement');

# goto &sub replaces the frame and passes @_
sub target { "target(@_) from " . (caller(0))[3] . ' called by ' . ((caller(1))[3] || 'top') }
sub jumper { unshift @_, 'j'; goto &target }
sub calls_jumper { jumper('a', 'b') }
my $g = calls_jumper();
ok($g eq 'target(j a b) from main::target called by main::calls_jumper', "goto: $g");
my $cr = \&target;
sub jump_ref { goto $cr }
ok(jump_ref(1) eq 'target(1) from main::target called by top', 'goto a code ref');
sub ctx_jump { goto &ctx }
my @cj = ctx_jump(); my $cjs = ctx_jump();
ok($cj[0] eq 'list' && $cjs eq 'scalar', 'goto keeps the context');
# recursion through goto does not grow the stack
sub count_down { my $k = shift; return 'done' if $k == 0; @_ = ($k - 1); goto &count_down }
ok(count_down(5000) eq 'done', 'deep goto');
eval { goto &nosuch };
ok(index($@, 'Goto undefined subroutine &main::nosuch at') == 0, "undefined: $@");

# die with no arguments rethrows a reference in $@, through PROPAGATE
# when its class has one
my $ref = [1];
eval { eval { die $ref }; die };
ok($@ == $ref, 'reference rethrown');
package Prop; sub PROPAGATE { my ($s, $f, $l) = @_; bless { n => $s->{n} + 1, at => "$f:$l" }, ref $s } package main;
eval { eval { die bless { n => 1 }, 'Prop' }; $at = __LINE__; die };
ok(ref $@ eq 'Prop' && $@->{n} == 2 && $@->{at} eq "control.zs:$at", "PROPAGATE: $@->{n} $@->{at}");
{
    my $w;
    local $SIG{__WARN__} = sub { $w = shift };
    eval { eval { die "m\n" }; $at = __LINE__; warn };
    ok($w eq "m\n\t...caught at control.zs line $at.\n", "warn with no arguments: $w");
}
done_testing();
