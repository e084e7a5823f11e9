# Opcode compartments: the mask editors on a Zozo object, and code run by
# _zozo_call_sv with its own root package, %INC and op mask, all restored
# when the call returns or dies.
use strict;
use Checks;
use Opcode qw(opset opset_to_ops opdesc opmask empty_opset full_opset);
use Zozo;

sub dies_like {
    my ($code, $want, $what) = @_;
    my $ok = eval { $code->(); 1 };
    ok(!$ok && index($@, $want) == 0, $what) or print "# got '$@', want '$want'\n";
}
sub trapped { my ($op) = @_; my ($desc) = opdesc($op); return "'$desc' trapped by operation mask"; }
sub ops_of { return join(',', opset_to_ops($_[0])); }

# --- the mask editors: a set bit in "Mask" denies the op ---
my $box = bless {}, 'Some::Class';
Opcode::permit_only($box, 'print');
is(ops_of($box->{Mask}), ops_of(opset(':all', '!print')), 'permit_only denies all but the names');
Opcode::permit($box, 'time', opset('add'));
is(ops_of($box->{Mask}), ops_of(opset(':all', '!print', '!time', '!add')), 'permit clears names and sets');
Opcode::deny($box, 'print');
is(ops_of($box->{Mask}), ops_of(opset(':all', '!time', '!add')), 'deny sets a name again');
Opcode::deny_only($box);
is(ops_of($box->{Mask}), '', 'deny_only without names denies nothing');
Opcode::deny_only($box, 'print', 'time');
Opcode::deny($box, '!print');
is(ops_of($box->{Mask}), 'time', 'deny with "!" clears the bit');
Opcode::permit($box, '!add');
is(ops_of($box->{Mask}), 'add,time', 'permit with "!" sets the bit');
Opcode::permit($box, $box->{Mask});
is(ops_of($box->{Mask}), '', 'the mask itself as a set to permit');
ok(Opcode::deny($box, 'print') eq '1', 'the editors return true');

my @refused = (
    [sub { Opcode::permit({}, 'print') }, 'Not a Zozo object', 'an unblessed hash'],
    [sub { Opcode::deny(bless([], 'X'), 'print') }, 'Not a Zozo object', 'a blessed array'],
    [sub { Opcode::permit_only('Zozo') }, 'Not a Zozo object', 'a class name'],
    [sub { Opcode::permit(bless({ Mask => undef }, 'X'), 'print') }, 'Invalid opset: undefined', 'an undefined Mask'],
    [sub { Opcode::deny(bless({}, 'X'), 'print') }, 'Invalid opset: undefined', 'a missing Mask'],
    [sub { Opcode::deny(bless({ Mask => 'abc' }, 'X')) }, 'Invalid opset: wrong size', 'a short Mask'],
    [sub { Opcode::deny($box, 'nosuchop') }, 'Unknown operator name "nosuchop"', 'an unknown name'],
    [sub { Opcode::permit($box, ':nosuchtag') }, 'Unknown operator tag ":nosuchtag"', 'an unknown tag'],
);
for my $case (@refused) {
    my ($code, $want, $what) = @$case;
    dies_like($code, $want, "mask editor refuses $what");
}

# --- code run in a compartment ---
# Helpers compiled out here and shared into the compartment: they compile
# and load code inside it, where the compartment's mask is in force.
*Box::try_compile = sub { my $ok = eval "return 1; $_[0]"; return $ok ? 'compiled' : $@; };
*Box::try_require = sub { my $ok = eval { require $_[0]; 1 }; return $ok ? 'loaded' : $@; };

my $dir = "/tmp/opcode-compartment-$$";
mkdir $dir or die "mkdir $dir: $!";
sub write_file { my ($name, $text) = @_; open(my $fh, '>', "$dir/$name") or die $!; print $fh $text; close $fh; "$dir/$name" }

my $zozo = Zozo->new('Box');
is(ops_of($zozo->mask), ops_of(full_opset()), 'a new Zozo denies every op');
$zozo->deny_only(qw(open system backtick print));
my $root_before = \%main::;
my %inc_before = %INC;

# Each denied op is refused in the compartment's string eval, in an eval
# nested inside that, and in a file loaded by require; an op not denied
# compiles.
for my $op (qw(open system backtick print)) {
    my $code = { open => 'open(F, "<", "/etc/passwd")', system => 'system("true")',
                 backtick => '`true`', print => 'print "x"' }->{$op};
    my $want = trapped($op);
    my $got = $zozo->reval(qq{ try_compile(q{$code}) });
    ok(index($got, $want) == 0, "$op refused in the compartment") or print "# got '$got'\n";
    $got = $zozo->reval(qq{ eval q{ try_compile(q{$code}) } });
    ok(index($got, $want) == 0, "$op refused in a nested eval") or print "# got '$got'\n";
    my $file = write_file("$op.zm", "return 1;\n$code;\n");
    $got = $zozo->reval(qq{ try_require(q{$file}) });
    ok(index($got, $want) == 0, "$op refused through require") or print "# got '$got'\n";
    ok(eval "return 1; $code", "$op compiles again outside");
}
is($zozo->reval(q{ try_compile(q{ my @x = sort @_; unlink "/nothing" }) }), 'compiled', 'ops not denied compile');
is(ops_of(opmask()), '', 'the op mask is empty again outside');

# A compartment inside a compartment keeps the outer mask's ops denied.
*Box::inner = sub {
    return Opcode::_zozo_call_sv('Box::Inner', empty_opset(), sub { Box::try_compile('open(F, "<", "/etc/passwd")') });
};
my $inner = $zozo->reval(q{ inner() });
ok(index($inner, trapped('open')) == 0, 'an inner compartment keeps the outer denials') or print "# got '$inner'\n";
*Box::inner_mask = sub { Opcode::_zozo_call_sv('Box::Inner', opset('time'), sub { ops_of(opmask()) }) };
is($zozo->reval(q{ inner_mask() }), ops_of(opset(qw(open system backtick print time))), 'the inner mask is the union');

# main:: inside is the compartment's root; $_ is the program's own.
$main::shared = 'outer';
$zozo->reval(q{ $shared = 'inner'; $main::also = 'root'; 1 });
is($main::shared, 'outer', 'a global of main is untouched');
is($Box::shared, 'inner', 'a global inside lands in the root package');
is($Box::also, 'root', 'main:: inside names the root package');
{
    local $_ = 'topic';
    is($zozo->reval(q{ $_ }), 'topic', '$_ inside is the program\'s');
}

# An error check inside sees the error of an eval inside: a check written
# as `if ($@)` must not pass a failure.
my @error_checks = (
    [q{ eval { die "x\n" }; $@ ? "caught $@" : 'missed' }, "caught x\n", 'a die in an eval block'],
    [q{ eval q{ die "y\n" }; $@ ? "caught $@" : 'missed' }, "caught y\n", 'a die in an eval string'],
    [q{ eval 'syntax error ('; $@ ? 'caught' : 'missed' }, 'caught', 'a compile error in an eval string'],
    [q{ eval { 1 }; $@ eq '' ? 'clear' : "left $@" }, 'clear', 'an eval that succeeds clears it'],
    [q{ my @r = map { eval { die "n$_\n" if $_ % 2; 1 } ? 'ok' : $@ } 1 .. 3; join '', @r }, "n1\nokn3\n",
     'each eval of a loop'],
);
for my $case (@error_checks) {
    my ($code, $want, $what) = @$case;
    is($zozo->reval($code), $want, "inside: $what") or diag("\$\@ outside: $@");
}
$zozo->reval(q{ eval { die "inner\n" }; 1 });
is($@, '', 'the compartment\'s caught error is gone once it returns');

# Results in the caller's context; errors stay in $@ and do not unwind.
my @list = $zozo->reval(q{ (1, 2, 3) });
is("@list", '1 2 3', 'list context');
my $scalar = $zozo->reval(q{ (4, 5, 6) });
is($scalar, 6, 'scalar context');
my @none = $zozo->reval(q{ die "boom\n" });
is($@, "boom\n", 'a die inside is caught');
is(scalar(@none), 0, 'and gives no results');
@list = Opcode::_zozo_call_sv('Box', empty_opset(), sub { (7, 8) });
is("@list", '7 8', '_zozo_call_sv returns what the code returned');
{
    # The call keeps an earlier error: the message is appended in the
    # keep-error form, and the call gives no results.
    $@ = '';
    my @got = Opcode::_zozo_call_sv('Box', empty_opset(), sub { die "direct\n" });
    is($@, "\t(in cleanup) direct\n", 'a die in the called code stays in $@ and does not unwind past it');
    is(scalar(@got), 0, 'and gives no results');
}
dies_like(sub { Opcode::_zozo_call_sv('Box', 'abc', sub { 1 }) }, 'Invalid opset: wrong size', 'a bad mask');

# require starts from the compartment's own %INC; END blocks are dropped.
my $mod = write_file('CompMod.zm', "package CompMod; \$CompMod::loaded++; 1;\n");
$INC{"$dir/CompMod.zm"} = 'outside';
is($zozo->reval(qq{ try_require(q{$dir/CompMod.zm}) }), 'loaded', 'require inside ignores the outer %INC');
ok(exists $Box::INC{"$dir/CompMod.zm"}, 'and records the file in the compartment\'s %INC');
is($Box::CompMod::loaded, 1, 'the file ran inside the root package');
delete $INC{"$dir/CompMod.zm"};
$zozo->reval(q{ eval q{ END { print "not ok - END block of a compartment ran\n" } }; 1 });
is($@, '', 'an END block compiles inside');

is(\%main:: == $root_before ? 1 : 0, 1, 'the root package is restored');
is(join(',', sort keys %INC), join(',', sort keys %inc_before), '%INC is restored');
is(ops_of(opmask()), '', 'the op mask is restored');
is(__PACKAGE__, 'main', 'the current package is restored');

unlink glob("$dir/*");
rmdir $dir;
done_testing();
