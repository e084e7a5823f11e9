# Cwd: the current directory and abs_path's resolution of ".", "..",
# repeated slashes and symbolic links, with its failures.
use strict;
use Checks;
use Cwd qw(abs_path getcwd fastcwd);

# abs_path's result and the error text it leaves in $!.
sub fails {
    my ($path, $error, $what) = @_;
    my $got = abs_path($path);
    my $why = "$!";
    ok(!defined $got && $why eq $error, $what) or print "# got ", defined $got ? "'$got'" : "undef ($why)", "\n";
}

my $base = abs_path('/tmp') . "/cwd-test-$$";
my $real = "$base/real";
mkdir $base or die "mkdir $base: $!";
mkdir $real or die;
mkdir "$real/sub" or die;
symlink('real', "$base/rel") or die;            # relative target
symlink($real, "$base/abs") or die;             # absolute target
symlink('real/sub/', "$base/slash") or die;     # target with a trailing slash
symlink('self', "$base/self") or die;
symlink('real', "$base/chain0") or die;
symlink('chain' . ($_ - 1), "$base/chain$_") or die for 1 .. 21;

# The current directory, and abs_path without an argument.
chdir $real or die;
is(getcwd(), $real, 'getcwd');
is(fastcwd(), $real, 'fastcwd');
is(Cwd::getcwd('ignored'), $real, 'getcwd ignores its arguments');
is(abs_path(), $real, 'abs_path() is the current directory');

my @resolved = (
    ['/', '/', 'the root'],
    ['/../..', '/', '".." at the root stays at the root'],
    ["$base//real/./sub/", "$real/sub", 'repeated slashes and "." disappear'],
    ["$real/sub/..", $real, '".." removes a component'],
    ['sub/../sub/.', "$real/sub", 'a relative path starts at the current directory'],
    ['..', $base, 'a relative ".."'],
    ["$base/rel/sub", "$real/sub", 'a link with a relative target'],
    ["$base/abs/sub", "$real/sub", 'a link with an absolute target'],
    ["$base/slash/..", $real, 'a target ending in a slash, then more'],
    ["$base/chain20", $real, 'a chain of 21 links resolves'],
    ["$real/missing", "$real/missing", 'a missing last component is accepted'],
    ["$base/rel/missing", "$real/missing", 'a missing last component after a link'],
);
is(abs_path($_->[0]), $_->[1], $_->[2]) for @resolved;

$! = 5;
my $saved = "$!";
abs_path("$real/missing");
is("$!", $saved, 'an accepted missing name leaves errno as it was');

my $too_long = 'File name too long';
my $loop = 'Too many levels of symbolic links';
my $missing = 'No such file or directory';
fails("$base/chain21", $loop, 'a chain of 22 links fails');
fails("$base/self", $loop, 'a link to itself fails');
fails("$real/missing/more", $missing, 'a missing name before further components fails');
fails('/' . ('a' x 1024), $too_long, 'a component of 1024 bytes is too long');
fails('/' . join('/', ('abc') x 400), $too_long, 'a path of 1024 bytes or more is too long');
fails('b' x 1010, $too_long, 'a resolved path growing past the buffer is too long');

ok(!eval { fastcwd(1); 1 } && $@ =~ /^Usage: Cwd::fastcwd\(\) at /, 'fastcwd takes no arguments');
ok(!eval { abs_path('a', 'b'); 1 } && $@ =~ /^Usage: Cwd::abs_path\(pathsv=Nullsv\) at /,
   'abs_path takes at most one argument');

chdir '/';
unlink "$base/$_" for qw(rel abs slash self), map { "chain$_" } 0 .. 21;
rmdir "$real/sub";
rmdir $real;
rmdir $base;
done_testing();
