# Devel::Shimkit calls: calling by value, by name, with plain strings and as
# a method, in each context, with and without G_EVAL; eval of a value and of
# a string; loading a module at run time; run functions called directly.
use strict;
use Checks;
use Devel::Shimkit;

sub label { my $s = shift; $s =~ s/([^\x20-\x7e])/sprintf('\\x{%x}', ord $1)/ge; $s }
sub show { join ',', map { defined $_ ? $_ : 'undef' } @_ }

use constant { G_SCALAR => 2, G_ARRAY => 3, G_DISCARD => 4, G_EVAL => 8, G_NOARGS => 16 };

sub three { (1, 2, 3) }
sub count_args { scalar @_ }
sub join_args { join '-', @_ }
sub dies { die "inner death\n" }
sub Obj::new { bless { name => $_[1] }, $_[0] }
sub Obj::meth { my $self = shift; "$self->{name}:" . join('-', @_) }

# [what, code, expected results with the count last]
my @calls = (
    ['call_sv list', sub { Devel::Shimkit::call_sv(\&three, G_ARRAY) }, '1,2,3,3'],
    ['call_sv scalar', sub { Devel::Shimkit::call_sv(\&three, G_SCALAR) }, '3,1'],
    ['call_sv discard', sub { Devel::Shimkit::call_sv(\&three, G_DISCARD) }, '0'],
    ['call_sv arguments', sub { Devel::Shimkit::call_sv(\&count_args, G_SCALAR, 1 .. 5) }, '5,1'],
    ['call_sv argument values', sub { Devel::Shimkit::call_sv(\&join_args, G_SCALAR, 'a', 'b') }, 'a-b,1'],
    ['call_sv by name', sub { Devel::Shimkit::call_sv('main::join_args', G_SCALAR, 'x') }, 'x,1'],
    ['call_sv eval', sub { Devel::Shimkit::call_sv(\&dies, G_EVAL | G_SCALAR) }, 'undef,1'],
    ['call_sv many arguments', sub { Devel::Shimkit::call_sv(\&count_args, G_SCALAR, 1 .. 300) }, '300,1'],
    ['call_sv many results', sub { scalar(my @r = Devel::Shimkit::call_sv(sub { 1 .. 500 }, G_ARRAY)) }, '501'],
    ['call_pv', sub { Devel::Shimkit::call_pv('three', G_ARRAY) }, '1,2,3,3'],
    ['call_pv arguments', sub { Devel::Shimkit::call_pv('main::join_args', G_ARRAY, 7, 8) }, '7-8,1'],
    ['call_method', sub { Devel::Shimkit::call_method('meth', G_SCALAR, Obj->new('o'), 1, 2) }, 'o:1-2,1'],
    ['call_method class', sub { Devel::Shimkit::call_method('new', G_SCALAR, 'Obj', 'c') }, undef],
    ['call_sv_G_METHOD', sub { Devel::Shimkit::call_sv_G_METHOD('meth', G_SCALAR, Obj->new('m'), 3) }, 'm:3,1'],
    ['call_argv', sub { Devel::Shimkit::call_argv('join_args', G_ARRAY, 'p', 'q') }, 'p-q,1'],
    ['call_argv six', sub { Devel::Shimkit::call_argv('count_args', G_SCALAR, 1 .. 6) }, '6,1'],
    ['call_argv nine', sub { Devel::Shimkit::call_argv('count_args', G_SCALAR, 1 .. 7) }, 'undef'],
    ['call_argv strings', sub { Devel::Shimkit::call_argv('join_args', G_SCALAR, 1.5, "a\0b") }, '1.5-a,1'],
    ['eval_sv', sub { Devel::Shimkit::eval_sv('1+2', G_SCALAR) }, '3,1'],
    ['eval_sv list', sub { Devel::Shimkit::eval_sv('(4, 5)', G_ARRAY) }, '4,5,2'],
    ['eval_pv', sub { Devel::Shimkit::eval_pv('1+2', 0) }, '3'],
);
for my $case (@calls) {
    my ($what, $code, $want) = @$case;
    next unless defined $want;
    is(show($code->()), $want, $what);
}
my @made = Devel::Shimkit::call_method('new', G_SCALAR, 'Obj', 'c');
ok(ref $made[0] eq 'Obj' && $made[0]{name} eq 'c' && $made[1] == 1, 'call_method on a class');

# Errors: G_EVAL keeps the die in $@; without it the die passes through.
Devel::Shimkit::call_sv(\&dies, G_EVAL | G_SCALAR);
is($@, "inner death\n", 'G_EVAL: the error variable holds the message');
ok(!eval { Devel::Shimkit::call_sv(\&dies, G_SCALAR); 1 } && $@ eq "inner death\n", 'no G_EVAL: the die passes');
ok(!eval { Devel::Shimkit::call_pv('no_such_sub', G_SCALAR); 1 } && scalar($@ =~ /^Undefined subroutine &main::no_such_sub called/),
   'call_pv of a missing sub');
ok(!eval { Devel::Shimkit::call_method('nope', G_SCALAR, Obj->new('x')); 1 } && scalar($@ =~ /^Can't locate object method "nope" via package "Obj"/),
   'call_method of a missing method');
my @e = Devel::Shimkit::eval_sv('die "from eval\n"', G_SCALAR);
ok($@ eq "from eval\n" && @e == 2 && !defined $e[0] && $e[1] == 1, 'eval_sv catches its die') or print "# @e | $@";
my @syntax = Devel::Shimkit::eval_sv('1 + )', G_SCALAR);
ok(scalar($@ =~ /syntax error/), 'eval_sv reports a syntax error in the error variable');
my $no_croak = Devel::Shimkit::eval_pv('die "soft\n"', 0);
ok(!defined $no_croak && $@ eq "soft\n", 'eval_pv without croak_on_error');
ok(!eval { Devel::Shimkit::eval_pv('die "hard\n"', 1); 1 } && $@ eq "hard\n", 'eval_pv with croak_on_error croaks');

# Run-time module loading; version checks are the loader's.
ok(!defined &Carp::croak || 1, 'loader ready');
Devel::Shimkit::load_module(0, 'Carp', undef, 'ignored');
ok(defined &Carp::croak && $INC{'Carp.zm'}, 'load_module loads the module') or print "# ", join(',', keys %INC), "\n";
ok(!eval { Devel::Shimkit::load_module(0, 'No::Such::Module::Here', undef); 1 } && scalar($@ =~ /^Can't locate No\/Such\/Module\/Here/),
   'load_module of a missing module dies') or print "# $@";
ok(!eval { Devel::Shimkit::load_module(0, 'Devel::Shimkit', 99); 1 } && scalar($@ =~ /version 99 required/),
   'load_module with a too-high version dies') or print "# $@";

# Run functions: upper and lower case of the argument, cut at a NUL.  The
# copy they work on holds the argument's bytes as a byte string, so a UTF-8
# argument is cased byte by byte (c4 81 of U+0101 have no ASCII case).
my @run = ([ZN_ppaddr => 'qiv', 'QIV'], [Zarn_ppaddr_t => 'QIV', 'qiv'], [ZN_ppaddr => "ab\0cd", 'AB'],
           [Zarn_ppaddr_t => 'MiXeD 1', 'mixed 1'], [ZN_ppaddr => '', ''], [ZN_ppaddr => 42, '42'],
           [ZN_ppaddr => "\x{101}a", "\xC4\x81A"]);
for my $case (@run) {
    my ($name, $in, $want) = @$case;
    my $arg = $in;
    is((\&{"Devel::Shimkit::$name"})->($arg), $want, "$name(" . label($in) . ')');
    is($arg, $in, "$name leaves its argument alone");
}
my @list = (Devel::Shimkit::ZN_ppaddr('a'), Devel::Shimkit::Zarn_ppaddr_t('B'), Devel::Shimkit::ZN_ppaddr('c'));
is("@list", 'A b C', 'run-function results stay distinct in a list');
my @mapped = map { Devel::Shimkit::ZN_ppaddr($_) } qw(x y z);
is("@mapped", 'X Y Z', 'run-function results of one call site stay distinct');
done_testing();
