# BEGIN blocks and files loaded while the main program compiles: the
# compiling file name must survive each of them.
my $dir;
BEGIN { $dir = substr(__FILE__, 0, rindex(__FILE__, "/") + 1) }
BEGIN { require($dir . "compile_time_helper.zm") }
BEGIN { require($dir . "compile_time_helper.zm") }
BEGIN { 1 } BEGIN { 2 } BEGIN { 3 } BEGIN { 4 } BEGIN { 5 } BEGIN { 6 }
BEGIN { 7 } BEGIN { 8 } BEGIN { 9 } BEGIN { 10 } BEGIN { 11 } BEGIN { 12 }
my $loaded;
BEGIN { $loaded = do($dir . "compile_time_helper.zm") }
print "1..5\n";
print $loaded ? "ok 1\n" : "not ok 1\n";
print CompileTimeHelper::triple(14) == 42 ? "ok 2\n" : "not ok 2\n";
print index(__FILE__, "compile_time.zs") >= 0 ? "ok 3\n" : "not ok 3 # " . __FILE__ . "\n";
eval { die "here" };
print index($@, "compile_time.zs line 15.") > 0 ? "ok 4\n" : "not ok 4 # $@";
print index(CompileTimeHelper::where(), "compile_time.zs") >= 0 ? "ok 5\n" : "not ok 5\n";
