# Fcntl: the installed constants, their values on this platform, the proxy
# entries behind them, the names this platform lacks, and Fcntl::constant.
use strict;
use Checks;
use Fcntl qw(:DEFAULT :flock :seek :mode);

# Values: the portable ones, then those of this platform (x86-64 Linux), and
# the two with a fixed fallback.
my @values = (
    [O_RDONLY => 0], [O_WRONLY => 1], [O_RDWR => 2], [O_ACCMODE => 3], [FD_CLOEXEC => 1],
    [SEEK_SET => 0], [SEEK_CUR => 1], [SEEK_END => 2],
    [LOCK_SH => 1], [LOCK_EX => 2], [LOCK_NB => 4], [LOCK_UN => 8],
    [S_IRWXU => 448], [S_IRUSR => 256], [S_IXOTH => 1], [S_ISUID => 2048], [S_ISVTX => 512],
    [S_IFDIR => 16384], [S_IFREG => 32768], [S_IFLNK => 40960], [_S_IFMT => 61440],
    [O_CREAT => 64], [O_EXCL => 128], [O_TRUNC => 512], [O_APPEND => 1024], [O_NONBLOCK => 2048],
    [O_DIRECTORY => 65536], [O_NOFOLLOW => 131072], [F_GETLK => 5], [F_SETLKW => 7],
    [F_RDLCK => 0], [F_WRLCK => 1], [F_UNLCK => 2], [F_GETOWN => 9],
    [O_DIRECT => 16384], [F_SETSIG => 10], [DN_MULTISHOT => 2147483648],
    [O_BINARY => 0], [O_TEXT => 0],
);
for my $row (@values) {
    my ($name, $want) = @$row;
    no strict 'refs';
    is(&{"Fcntl::$name"}(), $want, "$name is $want");
}

# Constants work with the operators they are made for.
my $file = "/tmp/fcntl-test-$$";
unlink $file;
ok(sysopen(my $fh, $file, O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR), 'sysopen creates a new file');
ok(!sysopen(my $again, $file, O_WRONLY | O_CREAT | O_EXCL), 'O_EXCL refuses an existing file');
ok(flock($fh, LOCK_EX | LOCK_NB), 'flock takes an exclusive lock');
print $fh "abcdef";
close $fh;
my $mode = (stat $file)[2];
is($mode & _S_IFMT, S_IFREG, 'the file type bits of a plain file');
is($mode & S_IRWXU, S_IRUSR | S_IWUSR, 'the permission bits given to sysopen');
is(((stat '/tmp')[2] & _S_IFMT), S_IFDIR, 'the file type bits of a directory');
open($fh, '<', $file) or die;
seek($fh, -2, SEEK_END);
is(scalar(<$fh>), 'ef', 'SEEK_END counts from the end');
close $fh;
unlink $file;

# A constant nobody has named yet is still a proxy entry: a reference to a
# read-only value; no glob has been made for it.
is(ref \$Fcntl::{S_IFSOCK}, 'REF', 'an unnamed constant is a proxy entry');
is(${$Fcntl::{S_IFSOCK}}, 49152, 'the proxy refers to the value');
ok(!eval { ${$Fcntl::{S_IFSOCK}} = 1; 1 } && $@ =~ /^Modification of a read-only value attempted/,
   'the value is read-only');

# Names this platform lacks: declared with the empty prototype, recorded as
# missing, and explained when called.
my $missing = $ExtUtils::Constant::ProxySubs::Missing{Fcntl};
is(ref $missing, 'HASH', 'the missing-name hash of Fcntl');
for my $name (qw(O_ALIAS F_ALLOCSP S_ENFMT O_TEMPORARY)) {
    ok($missing->{$name} && $Fcntl::{$name} eq '', "$name is declared and recorded as missing");
    no strict 'refs';
    ok(!eval { &{"Fcntl::$name"}(); 1 } && $@ =~ /^Your vendor has not defined Fcntl macro $name, used at /,
       "calling $name explains that it is not defined");
}
ok(!exists $missing->{O_CREAT}, 'a defined constant is not recorded as missing');

# Fcntl::constant itself returns the reason and never dies for a name.
my @reasons = (
    ['O_ALIAS',  'Your vendor has not defined Fcntl macro O_ALIAS, used'],
    ['O_CREATE', 'O_CREATE is not a valid Fcntl macro'],
    ['o_alias',  'o_alias is not a valid Fcntl macro'],
    ['',         ' is not a valid Fcntl macro'],
);
for my $row (@reasons) {
    my ($name, $want) = @$row;
    my @got = Fcntl::constant($name);
    ok(@got == 1 && $got[0] eq $want, "constant('$name')") or print "# got '@got'\n";
}
my $wide = "O_ALIAS\x{100}";
chop $wide;
is(Fcntl::constant($wide), 'Your vendor has not defined Fcntl macro O_ALIAS, used',
   'a name with the UTF-8 flag is found as the same key');
ok(!eval { Fcntl::constant(); 1 } && $@ =~ /^Usage: Fcntl::constant\(sv\) at /, 'constant without a name');
ok(!eval { Fcntl::constant('a', 'b'); 1 } && $@ =~ /^Usage: Fcntl::constant\(sv\) at /, 'constant with two names');

done_testing();
