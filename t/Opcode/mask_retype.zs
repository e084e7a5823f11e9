# Opcode: the mask is tested against the type an op ends with.  The ops
# below are not built by a constructor of their own type: a check function
# or a compiler helper changes another op into them (or makes their record
# directly).  Masking any one of them traps the code that makes it, with its
# description.
use strict;
use Checks;
use Opcode qw(opset opdesc);

# The code is compiled, never run: the return comes first.
sub compile_error { my ($code) = @_; eval "return 1; $code"; return $@; }
# The same under a mask that lasts for the call only.
sub compile_error_masked {
    my ($op, $code) = @_;
    return Opcode::_zozo_call_sv('main', opset($op), sub { compile_error($code) });
}

# Op, code that makes it.
my @rows = (
    [sselect   => 'select(undef, undef, undef, 0)'],     # select with four arguments
    [gv        => '$main::x'],                            # a named variable's constant
    [regcomp   => '$_[0] =~ /$_[1]/'],                    # a pattern made at run time
    [substcont => '$_[0] =~ s/(x)/$1$1/'],                # a replacement run per match
    [rcatline  => 'my $x; $x .= <STDIN>'],                # append a line
    [i_add     => 'use integer; $_[0] + $_[1]'],          # the integer variants
    [i_negate  => 'use integer; -$_[0]'],
    [akeys     => 'keys @_'],                             # keys, values, each of an array
    [avalues   => 'values @_'],
    [aeach     => 'each @_'],
    [qr        => '$_[0] ~~ /x/'],                        # a pattern in a smart match
    [once      => 'use feature "state"; state $x = 1'],   # a state variable's first value
    [grepwhile => 'grep { $_ } @_'],
    [mapwhile  => 'map { $_ } @_'],
    [pushre    => 'split /,/, $_[0]'],                    # split's pattern
    [entertry  => 'eval { 1 }'],
    [leavetry  => 'eval { 1 }'],
    [scope     => 'do { 1 }'],                            # a block without a scope of its own
    [rv2gv     => 'our $x; for $x (1) { }'],              # a package loop variable
    [range     => 'scalar($_[0] .. $_[1])'],              # the flip-flop
    [enterloop => 'while ($_[0]) { last }'],
    [padav     => 'my @a; @a'],                           # lexicals
    [padsv     => 'my $x; $x'],
    [nextstate => '1'],
);
for my $row (@rows) {
    my ($op, $code) = @$row;
    my ($desc) = opdesc($op);
    my $want = "'$desc' trapped by operation mask";
    my $free = compile_error($code);
    ok($free eq '', "$op: the code compiles without a mask") or print "# got '$free'\n";
    my $got = compile_error_masked($op, $code);
    ok(index($got, $want) == 0, "$op: masked, the code is trapped") or print "# got '$got', want '$want'\n";
}

# Cheaper forms of other ops, made once the tree is built (void context, a
# constant list, the peephole optimiser): under a mask that forbids one the
# code keeps the ops it was written with, and runs as before.
# Op, code, its value.
my @cheaper = (
    [preinc    => 'my $i = 1; $i++; $i', 2],
    [predec    => 'my $i = 1; $i--; $i', 0],
    [i_preinc  => 'use integer; my $i = 1; $i++; $i', 2],
    [or        => 'my $x = 0; my $y = 5; !$x and $y = 7; $y', 7],
    [rv2av     => 'my @a = (1 .. 3); "@a"', '1 2 3'],
    [gvsv      => '$main::x = 4; $main::x + 1', 5],
    [aelemfast => 'my @a = (3, 4); $a[1]', 4],
    [boolkeys  => 'my %h = (a => 1); my $r = 0; if (%h) { $r = 1 } $r', 1],
);
for my $row (@cheaper) {
    my ($op, $code, $want) = @$row;
    my ($got, $err) = Opcode::_zozo_call_sv('main', opset($op), sub { my $v = eval $code; ($v, $@) });
    ok($err eq '' && $got eq $want, "$op masked: the code runs without it") or print "# got '$got', '$err'\n";
}

# A sub whose code is trapped is not defined.
Opcode::_zozo_call_sv('main', opset('rcatline'), sub { eval q{ sub appends { my $x; $x .= <STDIN> } 1 } });
ok(!defined &appends, 'a sub with a trapped op is not defined');

# Each mask lasted for its call only; the permanent mask works the same way.
ok(compile_error('select(undef, undef, undef, 0)') eq '', 'the masks are gone after their calls');
Opcode::opmask_add(opset('sselect'));
my $got = compile_error('select(undef, undef, undef, 0)');
ok(index($got, "'select system call' trapped by operation mask") == 0, 'opmask_add traps the four-argument select')
    or print "# got '$got'\n";
ok(compile_error('select(STDOUT)') eq '', '... and leaves the one-argument select alone');

done_testing();
