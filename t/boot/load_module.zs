# A native module found on @INC under auto/, loaded, booted and called.
use Checks;
plan(4);
require Zarn::Testboot;
ok(1, 'loaded');
ok(Zarn::Testboot::add(2, 40) == 42, 'native call');
ok(defined &Zarn::Testboot::add, 'installed as a sub');
ok($INC{"Zarn/Testboot.zm"}, 'recorded in %INC');
