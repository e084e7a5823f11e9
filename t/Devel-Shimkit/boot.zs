# Devel::Shimkit start-up: the version check of the native half, then the
# 162 subs it registers, none with a prototype.
use strict;
use Checks;
require VudoZizove;

my $refused = !eval { VudoZizove::bootstrap('Devel::Shimkit', '9.99'); 1 };
ok($refused && index($@, 'Devel::Shimkit object version 3.19 does not match bootstrap parameter 9.99 at ') == 0,
   'a wrong version is refused') or print "# $@";
ok(!defined &Devel::Shimkit::MY_CXT_1, 'nothing registered by the refused start-up');

my $booted = VudoZizove::bootstrap('Devel::Shimkit', '3.19');
ok($booted, 'the matching version boots');
# The loader's own bootstrap sub lives in the package too.
my @subs = do { no strict 'refs'; grep { $_ ne 'bootstrap' && defined &{"Devel::Shimkit::$_"} } keys %Devel::Shimkit:: };
ok(@subs == 162, 'all 162 subs registered') or print "# ", scalar(@subs), "\n";
ok(!grep({ defined prototype "Devel::Shimkit::$_" } @subs), 'none has a prototype');
ok(Devel::Shimkit::MY_CXT_1() == 1, 'the context is set by the start-up');
done_testing();
