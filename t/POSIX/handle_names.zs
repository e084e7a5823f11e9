# The stdio and dirent functions take a handle by its name as the core
# operators do: an unqualified name is the calling package's handle (STDIN,
# STDOUT, STDERR and the other names the core keeps in main:: are main's),
# a qualified one is that package's.  (fprintf and fputs take the handle
# itself, as print's block does.)
use strict;
use Checks;
use POSIX ();

my $dir = "/tmp/zarn-posix-handle-names-$$";
mkdir $dir or die "$dir: $!";
my $file = "$dir/data";
{
    open(my $fh, '>', $file) or die "$file: $!";
    print $fh "abc\n";
    close $fh;
}

no strict 'refs';
open(FH, '<', $file) or die "$file: $!";
is(POSIX::fileno('FH'), fileno(FH), 'fileno of a name in main');
is(POSIX::fgetc('FH'), 'a', 'fgetc of a name');
is(POSIX::getc('FH'), 'b', 'getc of a name');
is(POSIX::ftell('FH'), 2, 'ftell of a name');
ok(POSIX::fseek('FH', 0, 0) && POSIX::ftell('FH') == 0, 'fseek of a name');
ok(!POSIX::feof('FH'), 'feof of a name');
ok(POSIX::fclose('FH'), 'fclose of a name');
ok(!defined fileno(FH), 'the caller\'s handle is closed');
ok(!POSIX::fclose('FH'), 'fclose of a closed handle fails');
is(POSIX::fileno('STDERR'), 2, 'STDERR is main\'s wherever the call is');

package Other;
use Checks;
open(G, '>', $file) or die "$file: $!";
POSIX::fprintf(\*G, "%s-%d\n", 'x', 5);
POSIX::fputs("y\n", \*G);
ok(POSIX::fclose('G'), 'fclose of a name in another package');
ok(!defined fileno(G), 'that package\'s handle is closed');
open(main::H, '<', $file) or die "$file: $!";
is(POSIX::fgetc('main::H'), 'x', 'a qualified name');
ok(POSIX::fclose('main::H'), 'fclose of a qualified name');
opendir(D, $dir) or die "$dir: $!";
is(join(',', sort grep { !/^\./ } map { POSIX::readdir('D') } 1 .. 3), 'data', 'readdir of a name');
POSIX::rewinddir('D');
ok(defined POSIX::readdir('D'), 'rewinddir of a name');
ok(POSIX::closedir('D'), 'closedir of a name');
package main;

open(my $in, '<', $file) or die "$file: $!";
is(join('', <$in>), "x-5\ny\n", 'what was written in the other package');
ok(POSIX::fclose($in), 'a lexical handle as before');
ok(POSIX::fclose(*STDIN), 'a glob as before');

unlink $file;
rmdir $dir;
done_testing();
