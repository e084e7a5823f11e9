# BEGIN blocks and files loaded while the main program compiles: the
# compiling file name must survive each of them.
use Checks;
my $dir;
BEGIN { $dir = substr(__FILE__, 0, rindex(__FILE__, "/") + 1) }
BEGIN { require($dir . "compile_time_helper.zm") }
BEGIN { require($dir . "compile_time_helper.zm") }
BEGIN { 1 } BEGIN { 2 } BEGIN { 3 } BEGIN { 4 } BEGIN { 5 } BEGIN { 6 }
BEGIN { 7 } BEGIN { 8 } BEGIN { 9 } BEGIN { 10 } BEGIN { 11 } BEGIN { 12 }
my $loaded;
BEGIN { $loaded = do($dir . "compile_time_helper.zm") }
plan(5);
ok($loaded, 'a file done at compile time');
ok(CompileTimeHelper::triple(14) == 42, 'its sub runs');
ok(index(__FILE__, "compile_time.zs") >= 0, 'the file name after the BEGIN blocks') or diag(__FILE__);
eval { die "here" };
ok(index($@, "compile_time.zs line 16.") > 0, 'a die names this file and line') or diag($@);
ok(index(CompileTimeHelper::where(), "compile_time.zs") >= 0, 'a loaded sub sees this file as its caller');
