# caller inside a BEGIN block, and in the import a use runs, names the
# statement being compiled in this file, also after the block loaded a file.
use Checks;
BEGIN { unshift @INC, 'lib' }

our @frames;
BEGIN { require ImportCaller; push @frames, [(caller(0))[1, 2], __LINE__, 'after require'] }
BEGIN { do 'Frame.zm'; push @frames, [(caller(0))[1, 2], __LINE__, 'after do FILE'] }
BEGIN { do 'No/Such/File.zm'; push @frames, [(caller(0))[1, 2], __LINE__, 'after a missing do FILE'] }
BEGIN { eval { require No::Such::Module }; push @frames, [(caller(0))[1, 2], __LINE__, 'after a failed require'] }
for my $f (@frames) {
    my ($file, $line, $want_line, $what) = @$f;
    ok($file eq 'begin_caller.zs' && $line == $want_line, "$what: $file line $line");
}

use ImportCaller; my $use_line = __LINE__;
ok("@ImportCaller::seen" eq "begin_caller.zs:$use_line:main::BEGIN", "import's caller(1): @ImportCaller::seen");

# A use whose import dies through Carp: every frame of the backtrace below
# the import is the use statement on line 3 of the program.
my $out = `$^X -Ilib -e '\n\nuse ConfessImport;' 2>&1`;
my @called = $out =~ /called at (.*)/g;
ok(@called == 3 && !grep({ $_ ne '-e line 3' } @called), "backtrace: $out");
ok(scalar($out =~ /^BEGIN failed--compilation aborted at -e line 3\.$/m), "abort line: $out");
done_testing();
