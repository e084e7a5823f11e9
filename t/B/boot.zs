# Loading B: the version check, the constants and @B::EXPORT_OK.
use strict;
use Checks;

# A wrong version stops the load before anything is registered.
require VudoZizove;
eval { VudoZizove::bootstrap('B', '9.99') };
ok($@ =~ /^B object version 1\.23 does not match bootstrap parameter 9\.99/, 'version mismatch croaks')
    or print "# $@";
ok(!defined &B::cstring, 'nothing registered after a mismatch');
ok(!defined &B::SVf_IOK, 'no constant defined after a mismatch');

require B;
B->import(qw(SVf_IOK OPf_KIDS cstring));
is(SVf_IOK(), 256, 'SVf_IOK imported');
is(OPf_KIDS(), 4, 'OPf_KIDS imported');
is(cstring("a"), '"a"', 'a function imported');

for my $case (['SVf_IOK', 256], ['OPf_KIDS', 4], ['HEf_SVKEY', -2], ['RXf_NULL', 2147483648],
              ['SVf_IVisUV', 2147483648], ['RXf_PMf_STD_PMMOD_SHIFT', 0], ['CVf_ISXSUB', 0x800],
              ['OPpASSIGN_COMMON', 0x40], ['OPpASSIGN_BACKWARDS', 0x40], ['CXp_MULTICALL', 0x10],
              ['CXp_FOR_DEF', 0x10], ['CXp_ONCE', 0x10], ['G_FAKINGEVAL', 0x100], ['OASHIFT', 13],
              ['ZARNSI_REQUIRE', 9], ['SVt_PVHV', 12], ['PMf_LOCALE', 0x20], ['CXt_SUBST', 11]) {
    no strict 'refs';
    is(&{"B::$case->[0]"}(), $case->[1], "$case->[0] is $case->[1]");
}
ok(\&B::OPpASSIGN_COMMON != \&B::OPpASSIGN_BACKWARDS, 'names sharing a value are separate subs');

# The 218 constant names come first, in table order, then the functions.
my @names = grep { /^[A-Z]/ } @B::EXPORT_OK;
is(scalar(@names), 218, '218 constant names exported');
is($names[0], 'CVf_ANON', 'the first name');
is($names[-1], 'RXf_NULL', 'the last name');
my %at;
@at{@names} = (0 .. $#names);
is($at{CVf_ISXSUB}, $at{PAD_FAKELEX_MULTI} + 1, 'CVf_ISXSUB follows PAD_FAKELEX_MULTI');
is($at{CVf_WEAKOUTSIDE}, 8, 'the other CVf_ names lead');
my %seen;
ok(!grep({ $seen{$_}++ } @names), 'no name twice');
{
    no strict 'refs';
    ok(!grep({ !defined &{"B::$_"} } @names), 'every exported constant is defined');
}

done_testing();
