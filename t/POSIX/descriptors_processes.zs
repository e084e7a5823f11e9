# Descriptors, processes, limits, names and identities.  References:
# python3's os module (uname, getcwd, sysconf, pathconf, lstat), the kernel's
# own reports, and the bytes that come out of the other end of a pipe.
use strict;
use warnings;
use Checks;
use POSIX ();

sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out =~ s/\n\z//; $out }

# pipe, write and read: exactly the bytes given come out.
my ($r, $w) = POSIX::pipe();
ok(defined $r && defined $w && $r != $w, 'pipe gives two descriptors');
is(POSIX::write($w, "hello", 5), 5, 'write sends the count asked for');
my $buf = 12.5;
is(POSIX::read($r, $buf, 100), 5, 'read returns the bytes read');
is($buf, 'hello', 'into the buffer, which held a number before');
is(POSIX::write($w, "abc", 1_000_000), 3, 'write never sends more than the string holds');
is(POSIX::write($w, "", 10), '0 but true', 'an empty string sends nothing');
my $tail = "\x{263a}";
is(POSIX::read($r, $tail, 10), 3, 'the next read gets only those three bytes');
ok($tail eq 'abc' && !utf8::is_utf8($tail), 'read leaves a plain byte string over a UTF-8 one');
POSIX::write($w, "xyz", 3);
my $target = 'old';
is(POSIX::read($r, \$target, 3), 3, 'read through a reference');
is($target, 'xyz', '... fills the referenced value');
my $keep = 'unchanged';
is(POSIX::read($r, $keep, 0), '0 but true', 'a read of 0 bytes is "0 but true"');
is($keep, '', '... and leaves the empty string');
$keep = 'unchanged';
ok(!defined POSIX::read($r, $keep, -1), 'a count that wraps around fails');
is($! + 0, POSIX::EINVAL(), '... with EINVAL');
is($keep, 'unchanged', '... before anything was read or allocated');
ok(!defined POSIX::read($r, $keep, 2**63), 'a count beyond any read fails too');
is(POSIX::lseek($r, 0, 0), -1, 'lseek on a pipe is -1, not undef');
is($! + 0, POSIX::ESPIPE(), '... with ESPIPE');
ok(!eval { POSIX::read($r, "constant", 1); 1 } && scalar($@ =~ /^Modification of a read-only value attempted/),
   'reading into a constant croaks');
# Only a scalar can take the bytes: aggregates, code and globs are refused
# before anything is read.
for my $row ([[1], 'ARRAY'], [{}, 'HASH'], [sub { 1 }, 'CODE'], [\*STDOUT, 'GLOB']) {
    my ($target, $kind) = @$row;
    POSIX::write($w, "q", 1);
    ok(!eval { POSIX::read($r, $target, 1); 1 } && scalar($@ =~ /^POSIX::read: buffer is not a scalar at /),
       "reading into a $kind reference croaks");
    my $byte;
    POSIX::read($r, $byte, 1);
}
my $glob = *STDERR;
ok(!eval { POSIX::read($r, $glob, 1); 1 } && ref(\$glob) eq 'GLOB', 'a glob value is refused and kept');

# dup and dup2 ("0 but true" when the result is descriptor 0), close.
my $copy = POSIX::dup($w);
ok($copy > 2, 'dup');
is(POSIX::dup2($w, $copy), $copy, 'dup2 returns the target');
is(POSIX::close($copy), '0 but true', 'close');
ok(!defined POSIX::close($copy), 'closing again fails');
is($! + 0, POSIX::EBADF(), '... with EBADF');
open(my $saved_stdin, '<&', \*STDIN) or die;
POSIX::close(0);
my $zero = POSIX::dup($r);
ok($zero eq '0 but true' && $zero == 0 && $zero, 'a dup that yields descriptor 0 is "0 but true"');
POSIX::dup2(fileno($saved_stdin), 0);
POSIX::close($_) for $r, $w;

# A file: lseek, access, mkfifo, lchown.
my $dir = "/tmp/posix-descriptors-$$";
mkdir $dir or die "$dir: $!";
my $file = "$dir/file";
open(my $fh, '>', $file) or die;
print $fh "0123456789";
close $fh;
my $fd = POSIX::open($file, POSIX::O_RDWR());
is(POSIX::lseek($fd, 4, POSIX::SEEK_SET()), 4, 'lseek to an offset');
is(POSIX::lseek($fd, 0, POSIX::SEEK_END()), 10, 'lseek to the end');
is(POSIX::lseek($fd, 2**33, POSIX::SEEK_SET()), 2**33, 'lseek takes a 64-bit offset');
POSIX::close($fd);
is(POSIX::access($file, POSIX::R_OK() | POSIX::W_OK()), '0 but true', 'access to a file');
ok(!defined POSIX::access("$dir/none", POSIX::F_OK()), 'access to a missing file fails');
is(POSIX::mkfifo("$dir/fifo", 0600), '0 but true', 'mkfifo');
ok(-p "$dir/fifo", '... makes a FIFO');
ok(!defined POSIX::mkfifo("$dir/fifo", 0600), 'mkfifo over an existing name fails');
symlink($file, "$dir/link") or die;
if ($> == 0) {
    is(POSIX::lchown(4321, 1234, "$dir/link"), '0 but true', 'lchown(uid, gid, path)');
    is(python('import os, sys; s = os.lstat(sys.argv[1]); t = os.stat(sys.argv[1]); print(s.st_uid, s.st_gid, t.st_uid)', "$dir/link"),
       "4321 1234 0", '... changes the link itself, as python3 sees it');
} else {
    ok(!defined POSIX::lchown(0, 0, "$dir/link"), 'lchown to root is refused for others');
    skip('not root', 1);
}
ok(!defined POSIX::lchown(0, 0, "$dir/none"), 'lchown of a missing path fails');

# Limits, against python3.
is(POSIX::sysconf(POSIX::_SC_PAGESIZE()), python('import os; print(os.sysconf("SC_PAGESIZE"))'), 'sysconf(_SC_PAGESIZE)');
is(POSIX::sysconf(POSIX::_SC_OPEN_MAX()), python('import os; print(os.sysconf("SC_OPEN_MAX"))'), 'sysconf(_SC_OPEN_MAX)');
is(POSIX::pathconf($dir, POSIX::_PC_NAME_MAX()), python('import os, sys; print(os.pathconf(sys.argv[1], "PC_NAME_MAX"))', $dir),
   'pathconf(_PC_NAME_MAX)');
my ($pr, $pw) = POSIX::pipe();
is(POSIX::fpathconf($pr, POSIX::_PC_PIPE_BUF()), python('import os; print(os.fpathconf(os.pipe()[0], "PC_PIPE_BUF"))'),
   'fpathconf(_PC_PIPE_BUF)');
POSIX::close($_) for $pr, $pw;
ok(!defined POSIX::sysconf(-1), 'sysconf of an unknown name is undef');
ok(!defined POSIX::pathconf("$dir/none", POSIX::_PC_NAME_MAX()), 'pathconf of a missing path is undef');

# Names of things.
is(join('|', POSIX::uname()), python('import os; print("|".join(os.uname()))'), 'uname: five fields as python3 has them');
is(POSIX::getcwd(), python('import os; print(os.getcwd())'), 'getcwd');
is(POSIX::ctermid(), '/dev/tty', 'ctermid');
is(POSIX::ctermid('ignored'), '/dev/tty', 'ctermid ignores its argument');
my $tmp = POSIX::tmpnam();
ok(defined $tmp && $tmp =~ m{^/tmp/\S+$} && !-e $tmp, 'tmpnam names a file that does not exist');
ok(POSIX::tmpnam() ne $tmp, '... and another one next time');

# Processes and identities.
my $niceness = python('import os; print(os.nice(0))');
my $nice = POSIX::nice(0);
is($nice == 0 ? $nice : "$nice", $niceness == 0 ? '0 but true' : $niceness, 'nice(0) gives the niceness python3 sees');
if ($> != 0) {
    my @refused = POSIX::nice(-1);
    ok(!@refused && $! + 0 == POSIX::EPERM(), 'a refused nice gives an empty list');
}
is(POSIX::setuid($<), '0 but true', 'setuid to the current id');
is("$< $>", join(' ', python('import os; print(os.getuid(), os.geteuid())')), '... and the ids stay the process ids');
is(POSIX::setgid((split ' ', $()[0]), '0 but true', 'setgid to the current group');
ok(!defined POSIX::setpgid(1, 1), 'setpgid of a process not ours fails');
is(POSIX::setpgid(0, 0), '0 but true', 'setpgid(0, 0) makes this process a group leader');
is(POSIX::setsid(), -1, 'setsid of a group leader is -1');
is($! + 0, POSIX::EPERM(), '... with EPERM');

# _exit and abort end the process at once: no END blocks, no flushing.
my $out = `$^X -MPOSIX -e 'END { print "end\\n" } \$| = 0; print "unflushed"; POSIX::_exit(7)'`;
is(($? >> 8) . ":$out", '7:', '_exit: the status, nothing flushed, no END block');
$out = `ulimit -c 0; exec $^X -MPOSIX -e 'END { print "end\\n" } POSIX::abort()'`;
is(($? & 127) . ":$out", POSIX::SIGABRT() . ':', 'abort: killed by SIGABRT');

system("rm -rf $dir");
done_testing();
