# require and do FILE: search of @INC, %INC bookkeeping, return values
# and the errors for missing, false and failing files.
use Checks;
BEGIN { unshift @INC, 'lib' }

my $r = require Helper;
ok($r == 1, "require returns the file's value: $r");
ok($INC{'Helper.zm'} eq 'lib/Helper.zm', "INC entry: $INC{'Helper.zm'}");
ok(Helper::greet() eq 'hello from Helper in lib/Helper.zm', Helper::greet());
$r = require Helper;
ok($r == 1 && $Helper::loaded == 1, 'second require does not reload');
ok(require('Deep/Mod.zm') eq 'a true value', 'first value of a path require');
ok(Deep::Mod::where() eq 'require.zs', 'caller file');
ok(exists $INC{'Deep/Mod.zm'}, 'path key');

# version checks through require VERSION and use Module VERSION
ok(eval { require 5.006; 1 }, 'require of an old version');
eval "use Helper 1.2; 1" or print "# $@";
ok(!$@, 'use with a lower version');
eval "use Helper 2; 1";
ok(index($@, 'Helper version 2 required--this is only version 1.25 at ') == 0, "too low: $@");
eval "use Helper qw(a b); 1";
ok($Helper::imported eq 'a,b', "import args: $Helper::imported");

# failures
eval { require No::Such::Module };
ok(index($@, "Can't locate No/Such/Module.zm in \@INC (\@INC contains: lib ") == 0, "missing: $@");
ok(!exists $INC{'No/Such/Module.zm'}, 'no INC entry for a missing file');
eval { require False };
ok(index($@, 'False.zm did not return a true value at ') == 0, "false: $@");
eval { require Broken };
ok($@ eq "broken module\nCompilation failed in require at require.zs line " . (__LINE__ - 1) . ".\n", "dies: $@");
eval { require Broken };
ok(index($@, 'Attempt to reload Broken.zm aborted.') == 0, "reload: $@");
eval { require Syntax };
ok(index($@, 'syntax error at lib/Syntax.zm line 2') == 0, "syntax: $@");

# do FILE
our $outer_lexical;
my $outer_lexical = 1;
my $v = do 'snippet.zsi';
ok($v eq 'clean scope' && $main::from_snippet eq 'set', "do FILE: $v");
ok($INC{'snippet.zsi'} eq 'snippet.zsi', 'do records in %INC');
$v = do 'no_such_file.zsi';
ok(!defined $v && $! + 0 == 2, 'missing do FILE sets $!');
$v = do 'lib/Syntax.zm';
ok(!defined $v && index($@, 'syntax error') == 0, 'do FILE compile error in $@');

# language version requirements
eval { require 6 };
ok(index($@, 'Zarn v6.0.0 required--this is only v5.12.3, stopped at ') == 0, "too new: $@");
eval { require 5.012_004 };
ok(index($@, 'Zarn v5.12.4 required--this is only v5.12.3, stopped at ') == 0, "too new: $@");
ok(eval { require v5.10.1; 1 }, 'dotted requirement met');
eval "no 5.010; 1";
ok(index($@, 'Zarns since v5.10.0 too modern--this is v5.12.3, stopped at ') == 0, "no VERSION: $@");
# caller inside a required file shows the require frame
my $frame = require 'Frame.zm';
ok($frame eq '(eval)|Frame.zm|1', "require frame: $frame");

# require of a bareword through a string is a file name
eval { require "Helper" };
ok(index($@, "Can't locate Helper in \@INC") == 0, "string require: $@");
done_testing();
