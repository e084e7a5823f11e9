# IPC::SysV: ftok against the C library (through python3's ctypes), shared
# memory attached with shmat and copied with memread and memwrite, the
# address and project-id checks, and the constant lookup.
use strict;
use Checks;
use IPC::SysV qw(ftok shmat shmdt memread memwrite IPC_PRIVATE IPC_CREAT IPC_RMID S_IRUSR S_IWUSR
                 SHM_RDONLY SHMLBA);

sub croaks {
    my ($code, $pattern, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && scalar($@ =~ $pattern), $what) or print "# got: ", $ok ? $@ : "no croak\n";
}
sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }
sub show { join ', ', map { defined($_) ? "'$_'" : 'undef' } @_ }

# ftok: the project id from undef, a one-byte string or an integer.
my $file = $0;
my ($c1, $c65, $c200, $cm1) = split /\n/, python(<<'PY', $file);
import ctypes, sys
libc = ctypes.CDLL(None)
libc.ftok.restype = ctypes.c_int
for pid in (1, 65, 200, -1):
    print(libc.ftok(sys.argv[1].encode(), pid))
PY
is(ftok($file), $c1, 'ftok with the path alone uses project id 1');
is(ftok($file, undef), $c1, 'an undefined id is 1 too');
is(ftok($file, 'A'), $c65, "the one-byte string 'A' is id 65");
is(ftok($file, 65), $c65, 'the integer 65 is id 65');
is(ftok($file, "\xc8"), ftok($file, -56), 'a one-byte string is read as a signed byte');
is(ftok($file, 200), $c200, 'the integer 200');
my $used = '65';
my $sum = $used + 0;
is(ftok($file, $used), $c65, 'a numeric string already used as a number counts as its integer');
croaks(sub { ftok($file, '65') }, qr/^invalid project id /, "the two-byte string '65' never used as a number");
croaks(sub { ftok($file, '') }, qr/^invalid project id /, 'the empty string');
croaks(sub { ftok($file, 1.5) }, qr/^invalid project id /, 'a fractional number');
ok(!defined ftok("/no/such/file-$$"), 'ftok of a missing file is undef');
croaks(sub { &IPC::SysV::ftok() }, qr/^Usage: IPC::SysV::ftok\(path, id = &ZN_sv_undef\) /, 'ftok usage');

# Shared memory: attach, write, read, detach.
my $id = shmget(IPC_PRIVATE, 4096, IPC_CREAT | S_IRUSR | S_IWUSR);
END { shmctl($id, IPC_RMID, 0) if defined $id }
ok(defined $id, 'a segment of our own') or die "# shmget: $!";
my $addr = shmat($id, undef, 0);
ok(defined $addr && length $addr == 8, 'shmat returns an 8-byte address value');
ok(memwrite($addr, 'abcd', 0, 10), 'memwrite returns true');
memread($addr, my $got, 0, 12);
is(unpack('H*', $got), '616263640000000000000000', 'memwrite with size 10 writes the 4 bytes and 6 zero bytes');
memwrite($addr, 'WXYZ', 0, 2);
memread($addr, $got, 0, 5);
is($got, "WXcd\0", 'memwrite with size 2 writes 2 bytes');
memwrite($addr, "\x{e9}t\x{e9}", 100, 3);
memread($addr, $got, 100, 3);
is($got, "\x{e9}t\x{e9}", 'bytes above 127 survive');
my $all = join '', map { chr } 0 .. 255;
memwrite($addr, $all x 16, 0, 4096);
memread($addr, $got, 0, 4096);
ok($got eq $all x 16, 'the whole segment round-trips');
memread($addr, $got, 4000, 0);
ok(defined $got && $got eq '', 'memread with size 0 gives the empty string');

# memread makes its target a plain byte string.
my $target = \my @array;
ok(memread($addr, $target, 1, 3), 'memread into a reference');
ok(!ref $target && $target eq "\1\2\3", 'the reference is replaced by the bytes');
my $num = 42;
memread($addr, $num, 65, 2);
ok($num eq 'AB' && length $num == 2, 'a number becomes the bytes');
my $wide = "\x{263a}";
memread($addr, $wide, 66, 1);
ok($wide eq 'B' && !utf8::is_utf8($wide), 'a wide string becomes bytes without the UTF-8 flag');
my $undefined;
memread($addr, $undefined, 67, 1);
is($undefined, 'C', 'undef becomes the bytes');
croaks(sub { memread($addr, 'constant', 0, 1) }, qr/^Modification of a read-only value/, 'memread into a constant');
croaks(sub { memread($addr, $got, 0, -1) }, qr/^Negative position or size for IPC::SysV::memread /, 'a negative size');
croaks(sub { memwrite($addr, 'x', -1, 1) }, qr/^Negative position or size for IPC::SysV::memwrite /, 'a negative position');

# A second attachment read-only sees the same bytes.
my $reader = shmat($id, undef, SHM_RDONLY);
memwrite($addr, 'shared!', 0, 7);
memread($reader, $got, 0, 7);
is($got, 'shared!', 'a second attachment sees what the first wrote');
is(shmdt($reader), 0, 'shmdt returns 0');
is(shmdt($addr), 0, 'shmdt of the first attachment');
ok(!defined shmdt($addr), 'shmdt of an address no longer attached is undef');
ok(!defined shmat(-1, undef, 0), 'shmat of a bad id is undef');

# Address values are strings of exactly 8 bytes.
for my $case (['a 4-byte string', 'abcd'], ['9 bytes', 'x' x 9], ['a number', 12345678], ['undef', undef]) {
    my ($what, $value) = @$case;
    croaks(sub { shmdt($value) }, qr/^invalid address value /, "shmdt of $what");
    croaks(sub { memread($value, my $b, 0, 1) }, qr/^invalid address value /, "memread of $what");
    croaks(sub { memwrite($value, 'x', 0, 1) }, qr/^invalid address value /, "memwrite of $what");
}
croaks(sub { shmat($id, 'abcd', 0) }, qr/^invalid address value /, 'shmat with a 4-byte address');
for my $case (['shmat', 'id, addr, flag', 2], ['shmdt', 'addr', 0], ['memread', 'addr, sv, pos, size', 3],
              ['memwrite', 'addr, sv, pos, size', 5], ['_constant', 'sv', 2]) {
    my ($sub, $params, $count) = @$case;
    no strict 'refs';
    croaks(sub { &{"IPC::SysV::$sub"}((1) x $count) }, qr/^Usage: IPC::SysV::\Q$sub($params)\E /, "usage of $sub");
}

# Constants: this platform's values (glibc's sys/ipc.h, sys/shm.h, sys/sem.h
# and sys/msg.h; errno values from python3's errno, modes from its stat).
my %py = map { split / / } split /\n/, python(<<'PY');
import errno, stat
for name in ('EACCES', 'ENOMEM', 'ENOSPC', 'ENOSYS'): print(name, getattr(errno, name))
for name in ('S_IRUSR', 'S_IWUSR', 'S_IXUSR', 'S_IRWXU', 'S_IRGRP', 'S_IWGRP', 'S_IXGRP', 'S_IRWXG',
             'S_IROTH', 'S_IWOTH', 'S_IXOTH', 'S_IRWXO'): print(name, getattr(stat, name))
import mmap; print('SHMLBA', mmap.PAGESIZE)
PY
my %want = (%py, IPC_PRIVATE => 0, IPC_CREAT => 512, IPC_EXCL => 1024, IPC_NOWAIT => 2048, IPC_RMID => 0,
            IPC_SET => 1, IPC_STAT => 2, IPC_INFO => 3, GETPID => 11, GETVAL => 12, GETALL => 13,
            GETNCNT => 14, GETZCNT => 15, SETVAL => 16, SETALL => 17, SEM_STAT => 18, SEM_INFO => 19,
            SEM_UNDO => 4096, MSG_STAT => 11, MSG_INFO => 12, MSG_NOERROR => 4096, MSG_EXCEPT => 8192,
            SHM_LOCK => 11, SHM_UNLOCK => 12, SHM_STAT => 13, SHM_INFO => 14, SHM_R => 256, SHM_W => 128,
            SHM_RDONLY => 4096, SHM_RND => 8192, SHM_REMAP => 16384, SHM_DEST => 512, SHM_LOCKED => 1024,
            SHM_HUGETLB => 2048, SHM_NORESERVE => 4096);
for my $name (sort keys %want) {
    my @r = IPC::SysV::_constant($name);
    ok(@r == 2 && !defined $r[0] && $r[1] == $want{$name}, "_constant $name is (undef, $want{$name})")
        or print "# got (", show(@r), ")\n";
}
is(SHMLBA, $want{SHMLBA}, 'SHMLBA through its constant sub');
is(IPC_CREAT | S_IRUSR, 768, 'imported constants combine');
for my $name (qw(SEM_A SEM_R MSG_R MSG_W IPC_ALLOC MSG_RWAIT MSG_WWAIT SHM_SHARE_MMU SHM_A IPC_M SEM_ERR
                 SHM_NOSWAP IPC_SETLABEL SHM_REMOVED)) {
    my @r = IPC::SysV::_constant($name);
    ok(@r == 1 && $r[0] eq "Your vendor has not defined IPC::SysV macro $name, used", "$name is not defined here")
        or print "# got (", show(@r), ")\n";
}
croaks(sub { IPC::SysV::SEM_A() }, qr/^Your vendor has not defined IPC::SysV macro SEM_A, used at /,
       'calling a constant this platform lacks');
my $known = grep { my @r = IPC::SysV::_constant($_); @r == 2 || $r[0] =~ /^Your vendor/ } @IPC::SysV::CONSTANTS;
is($known, 91, 'all 91 names are known to the lookup');
for my $case (['IPC_CREATE', 'IPC_CREATE'], ['ipc_creat', 'ipc_creat'], ['', ''], ["IPC_RMID\0", 'IPC_RMID'],
              ['SHM_NORESERVEX', 'SHM_NORESERVEX'], ['X' x 70, 'X' x 70]) {
    my ($name, $shown) = @$case;
    my @r = IPC::SysV::_constant($name);
    (my $label = $name) =~ s/\0/\\0/g;
    ok(@r == 1 && $r[0] eq "$shown is not a valid IPC::SysV macro", "_constant '$label' is not found")
        or print "# got (", show(@r), ")\n";
}

done_testing();
