# A die that passes the native catch point with no eval around it ends the
# program as any uncaught die does; END blocks still run.
use Devel::Shimkit;
END { print "end ran, caught=$Devel::Shimkit::exception_caught\n" }
print "before\n";
Devel::Shimkit::exception(1);
print "not reached\n";
