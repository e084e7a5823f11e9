# Opcode: opmask_add forbids ops for the rest of the run.  Each op the mask
# takes is refused at compile time, with its description, in a string eval,
# in an eval nested in one, and in a file loaded by require; code compiled
# before keeps running, and the mask only grows.
use strict;
use Checks;
use Opcode qw(opset opset_to_ops opdesc opmask opmask_add empty_opset);

my $dir = "/tmp/opcode-mask-$$";
mkdir $dir or die "mkdir $dir: $!";
my $files = 0;
sub write_module {
    my ($text) = @_;
    my $file = "$dir/m" . ++$files . ".zm";
    open(my $fh, '>', $file) or die "$file: $!";
    print $fh $text;
    close $fh;
    return $file;
}
# The code is compiled but never run: the return comes first.
sub compile_error { my ($code) = @_; eval "return 1; $code"; return $@; }
sub trapped { my ($op) = @_; my ($desc) = opdesc($op); return "'$desc' trapped by operation mask"; }

is(unpack('H*', opmask()), unpack('H*', empty_opset()), 'no mask at first: opmask is empty');

# Op, code that builds it.  Ops whose refusal would stop the test's own
# means of compiling (require, entereval) come last.
my @rows = (
    [print     => 'print "x"'],
    [add       => '$_[0] + $_[1]'],
    [open      => 'open(my $fh, "<", "/etc/passwd")'],
    [system    => 'system("true")'],
    [backtick  => '`true`'],
    [unlink    => 'unlink "/tmp/nothing"'],
    [kill      => 'kill 0, $$'],
    [match     => '$_[0] =~ /x/'],
    [subst     => '$_[0] =~ s/x/y/'],
    [sort      => 'sort @_'],
    [and       => '$_[0] && $_[1]'],
    [cond_expr => '$_[0] ? 1 : 2'],
    [anoncode  => 'sub { 1 }'],
    [entersub  => 'main::f()'],
    [entertry  => 'eval { 1 }'],
    [dofile    => 'do "/tmp/nothing"'],
    [require   => 'require Nothing::Here'],
    [entereval => 'eval "1"'],
);
my @masked;
for my $row (@rows) {
    my ($op, $code) = @$row;
    my $want = trapped($op);
    my $module = write_module("return 1;\n$code;\n");
    is(compile_error($code), '', "$op compiles before it is masked");
    my $before = sub { 1 };
    opmask_add(opset($op));
    push @masked, $op;
    like_start(compile_error($code), $want, "$op refused in a string eval");
    my $nested = eval q{ eval "return 1; $code"; $@ } unless $op eq 'entereval';
    like_start($nested, $want, "$op refused in a nested string eval") unless $op eq 'entereval';
    unless ($op eq 'require') {
        my $ok = eval { require $module; 1 };
        ok(!$ok && index($@, $want) == 0 && $@ =~ /Compilation failed in require/, "$op refused through require")
            or print "# got '$@'\n";
    }
    is(join(',', opset_to_ops(opmask())), join(',', opset_to_ops(opset(@masked))), "opmask holds the ops masked so far");
    ok($before->() == 1, 'code compiled before the mask still runs');
}

sub like_start {
    my ($got, $want, $what) = @_;
    ok(defined $got && index($got, $want) == 0, $what) or print "# got '", defined $got ? $got : 'undef', "'\n";
}

# The mask never loses an op: adding the empty set or a set again keeps it.
opmask_add(empty_opset());
opmask_add(opset('print'));
is(join(',', opset_to_ops(opmask())), join(',', opset_to_ops(opset(@masked))), 'the mask only grows');

my $ok = eval { opmask_add('abc'); 1 };
ok(!$ok && index($@, 'Invalid opset: wrong size') == 0, 'opmask_add checks its set');

unlink glob("$dir/*.zm");
rmdir $dir;
done_testing();
