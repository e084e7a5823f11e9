# A native module found on @INC under auto/, loaded, booted and called.
print "1..4\n";
require Zarn::Testboot;
print "ok 1 - loaded\n";
print Zarn::Testboot::add(2, 40) == 42 ? "ok 2 - native call\n" : "not ok 2\n";
print defined &Zarn::Testboot::add ? "ok 3 - installed as a sub\n" : "not ok 3\n";
print $INC{"Zarn/Testboot.zm"} ? "ok 4 - recorded in %INC\n" : "not ok 4\n";
