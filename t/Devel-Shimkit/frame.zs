# Devel::Shimkit frame: the module context after a fresh load, constant subs
# made from each unit, the signal mode seen by all units, the parser
# stand-ins at run time and during compilation, the native catch point and
# the usage croak.
use strict;
use Checks;
use Devel::Shimkit;

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

# The context counter: 42 after boot, each MY_CXT_1 adds one.
is(Devel::Shimkit::MY_CXT_2(), 0, 'MY_CXT_2 before MY_CXT_1: counter still 42');
is(Devel::Shimkit::MY_CXT_1(), 1, 'first MY_CXT_1 reads 42');
is(Devel::Shimkit::MY_CXT_2(), 1, 'MY_CXT_2 after one MY_CXT_1 reads 43');
is(Devel::Shimkit::MY_CXT_1(), 0, 'second MY_CXT_1 reads 43');
is(Devel::Shimkit::MY_CXT_2(), 0, 'MY_CXT_2 after two MY_CXT_1 reads 44');
is(Devel::Shimkit::MY_CXT_CLONE(), 42, 'MY_CXT_CLONE');

# Constant subs, one per unit.
ok(!defined &Devel::Shimkit::test_value_1, 'test_value_1 absent before its call');
my @none = (Devel::Shimkit::call_newCONSTSUB_1(), Devel::Shimkit::call_newCONSTSUB_2(),
            Devel::Shimkit::call_newCONSTSUB_3());
is(scalar(@none), 0, 'the three calls return nothing');
is(join(',', Devel::Shimkit::test_value_1(), Devel::Shimkit::test_value_2(),
        Devel::Shimkit::test_value_3()), '1,2,3', 'constants made in each unit');
is(Devel::Shimkit::compare_ZN_signals(), 1, 'all units read the same signal mode');

# Parser stand-ins at run time: the main unit is silent, module2 panics,
# module3 warns at each of its five accesses.
is(Devel::Shimkit::no_dummy_parser_vars(1), 0, 'no_dummy_parser_vars(1) with no parser');
ok(!eval { Devel::Shimkit::no_dummy_parser_vars(0); 1 }
   && $@ =~ /^panic: ZN_parser == NULL in module2\.cpp:\d+ at /, 'no_dummy_parser_vars(0) panics')
    or print "# $@";
@warnings = ();
is(Devel::Shimkit::dummy_parser_warning(), 1, 'dummy_parser_warning returns 1');
is(scalar(@warnings), 5, 'five warnings, one per access');
ok(!grep({ !/^warning: dummy ZN_bufptr used in module3\.cpp:\d+ at / } @warnings), 'warning text');
my @lines = map { /:(\d+) at / ? $1 : 0 } @warnings;
ok(!grep({ $lines[$_] <= $lines[$_ - 1] } 1 .. $#lines), 'source lines increase');
is(Devel::Shimkit::ZN_tokenbuf(), 0, 'token buffer of the zero-filled stand-in');
is(Devel::Shimkit::ZN_parser(), 0, 'no parser at run time');

# During compilation a parser is active: nothing warns, nothing panics.
my @compile_time;
BEGIN {
    my @seen;
    local $SIG{__WARN__} = sub { push @seen, $_[0] };
    @compile_time = (Devel::Shimkit::ZN_parser(), Devel::Shimkit::no_dummy_parser_vars(0),
                     Devel::Shimkit::no_dummy_parser_vars(1), Devel::Shimkit::dummy_parser_warning(),
                     scalar(() = Devel::Shimkit::other_variables()), scalar(@seen));
}
is("@compile_time", '1 1 1 1 36 0', 'parser reached during compilation, silently');

# The native catch point.
$Devel::Shimkit::exception_caught = 'unset';
is(Devel::Shimkit::exception(0), 42, 'exception(0) returns');
is($Devel::Shimkit::exception_caught, 0, 'and records no jump');
my $survived = eval { Devel::Shimkit::exception(1); 1 };
ok(!$survived, 'exception(1) dies');
is($@, "boo\n", 'the die passes through unchanged');
is($Devel::Shimkit::exception_caught, 1, 'and is recorded on the way');
# Nested: the caught die still reaches the innermost enclosing eval, and the
# catch chain is sound afterwards.
my $outer = eval { eval { Devel::Shimkit::exception(7) }; "inner:$@" };
is($outer, "inner:boo\n", 'the innermost eval gets the die');
is(Devel::Shimkit::exception(0), 42, 'catch chain intact afterwards');
my $in_sub = eval { (sub { Devel::Shimkit::exception(1) })->(); 'no' } // "died:$@";
is($in_sub, "died:boo\n", 'die through a sub call frame');

# Usage croaks: fixed lists, empty lists and lists ending in "...".
my @usage = (
    [sub { Devel::Shimkit::MY_CXT_1(1) }, 'Usage: Devel::Shimkit::MY_CXT_1()'],
    [sub { Devel::Shimkit::exception() }, 'Usage: Devel::Shimkit::exception(throw_e)'],
    [sub { Devel::Shimkit::exception(1, 2) }, 'Usage: Devel::Shimkit::exception(throw_e)'],
    [sub { Devel::Shimkit::SvPV_renew(1, 2) }, 'Usage: Devel::Shimkit::SvPV_renew(sv, nlen, insv)'],
    [sub { Devel::Shimkit::call_sv(sub {}) }, 'Usage: Devel::Shimkit::call_sv(sv, flags, ...)'],
    [sub { Devel::Shimkit::load_module(0, 'x') }, 'Usage: Devel::Shimkit::load_module(flags, name, version, ...)'],
    [sub { Devel::Shimkit::get_sv('x') }, 'Usage: Devel::Shimkit::get_sv(name, create)'],
    [sub { Devel::Shimkit::hv_stores({}) }, 'Usage: Devel::Shimkit::hv_stores(hv, sv)'],
);
for my $case (@usage) {
    my ($code, $want) = @$case;
    ok(!eval { $code->(); 1 } && index($@, "$want at ") == 0, $want) or print "# $@";
}
# The subs without a count check take any number.
is(Devel::Shimkit::dXSTARG(41, 1, 2), 42, 'dXSTARG ignores extra arguments');
is(Devel::Shimkit::dAXMARK(), -1, 'dAXMARK without an argument counts it as 0');
is(scalar(@warnings), 5, 'no further warnings');
done_testing();
