# What a store does to each kind of file it is given: what opening the file
# for writing and writing it would do, without losing what was there.  The
# errors expected are those open(2) and write(2) give on the same file, as
# the same user; a regular image is replaced by a new file only once it is
# complete, everything else is written in place.
use strict;
use warnings;
use Checks;
use Errno qw(EACCES ENOSPC);
use Fcntl qw(O_WRONLY O_NONBLOCK);
use POSIX ();
use Storable qw(store lock_store retrieve fd_retrieve);

my $dir = "/tmp/storable_kinds_$$";
mkdir $dir or die "$dir: $!";
chmod 0755, $dir or die;
END { system('rm', '-rf', $dir) if defined $dir }

sub entries {
    my ($in) = @_;
    opendir(my $dh, $in) or die "$in: $!";
    return join ',', sort grep { !/^\./ } readdir $dh;
}
sub inode { my @st = stat $_[0]; return @st ? "$st[0]:$st[1]" : '' }
sub value_in { my ($file) = @_; my $back = eval { retrieve($file) }; return $back ? "@$back" : '' }

# The error open(2) for writing gives on $path, else write(2) of a byte.
sub c_library_error {
    my ($path) = @_;
    sysopen(my $fh, $path, O_WRONLY | O_NONBLOCK) or return $! + 0;
    my $wrote = syswrite($fh, "x");
    return defined $wrote ? 0 : $! + 0;
}

# Stores [@value] to $path; '' when it worked, else the error and $!.
sub store_error {
    my ($path, @value) = @_;
    my $r = eval { store([@value], $path) };
    my $errno = $! + 0;
    return $r ? '' : "$errno|$@";
}

# ---------------------------------------------------------------- kinds written in place or refused
{
    my $loop = "$dir/loop";
    symlink('loop', $loop) or die;
    mkdir "$dir/subdir" or die;
    # As root a store that replaced a device would replace the system's own:
    # root stores to nodes of its own, the same devices as /dev/null and
    # /dev/full; an ordinary user, who cannot replace them, to those.
    my %node;
    for my $device (['null', 3], ['full', 7]) {
        my ($name, $minor) = @$device;
        $node{$name} = $> != 0 ? "/dev/$name"
            : system('mknod', "$dir/$name", 'c', 1, $minor) == 0 ? "$dir/$name" : undef;
    }
    my $same_device = sub {
        my ($name) = @_;
        my @st = stat $node{$name};
        return @st && -c _ && $st[6] == (stat "/dev/$name")[6];
    };
    for my $row (
        # name, path, what must hold afterwards
        ['the null device', $node{null}, sub { $same_device->('null') }],
        ['the full device', $node{full}, sub { $same_device->('full') }],
        ['a symbolic link loop', $loop, sub { -l $loop && readlink($loop) eq 'loop' }],
        ['a directory', "$dir/subdir", sub { -d "$dir/subdir" && entries("$dir/subdir") eq '' }],
    ) {
        my ($name, $path, $after) = @$row;
        unless (defined $path) { skip("$name: mknod failed"); skip("$name: mknod failed"); next }
        my $expected = c_library_error($path);
        my $got = store_error($path, 1, 2);
        if ($expected) {
            my $text = do { local $! = $expected; "$!" };
            my $verb = $expected == ENOSPC ? 'write' : 'create';
            ok($got =~ /^(\d+)\|can't \Q$verb $path: $text\E at / && $1 == $expected,
               "$name: fails as writing it fails ($text)") or print "# $got\n";
        } else {
            ok($got eq '', "$name: stored as writing it works") or print "# $got\n";
        }
        ok($after->(), "$name: still what it was");
    }
    my @own_nodes = grep { defined && m{^\Q$dir\E/} } values %node;
    my $expected = join ',', sort 'loop', 'subdir', map { m{([^/]+)$} } @own_nodes;
    ok(entries($dir) eq $expected, 'no new file beside any of them') or print "# ", entries($dir), "\n";
    unlink $loop, @own_nodes;
    rmdir "$dir/subdir";
}

# A FIFO gives the image to the process reading it and stays a FIFO.
{
    my $fifo = "$dir/fifo";
    POSIX::mkfifo($fifo, 0600) or die "mkfifo: $!";
    my $pid = fork;
    die "fork: $!" unless defined $pid;
    unless ($pid) {
        open(my $in, '<', $fifo) or POSIX::_exit(1);
        binmode $in;
        local $/;
        my $bytes = <$in>;
        open(my $out, '>', "$dir/read") or POSIX::_exit(1);
        binmode $out;
        print $out $bytes;
        close $out or POSIX::_exit(1);
        POSIX::_exit(0);
    }
    my $stored = eval { store([1 .. 3], $fifo) };
    # A store that did not open the FIFO leaves its reader waiting for ever.
    kill 'KILL', $pid unless -p $fifo;
    waitpid($pid, 0);
    ok($stored && $? == 0 && value_in("$dir/read") eq '1 2 3', 'a FIFO: its reader gets the image');
    ok(-p $fifo && entries($dir) eq 'fifo,read', 'a FIFO: it stays a FIFO, nothing beside it');
    unlink $fifo, "$dir/read";
}

# /dev/stdout: a pipe gets the image; a file the output goes to is written
# through, the same file afterwards.
{
    open(my $pipe, '-|', $^X, '-MStorable=store', '-e', 'store([4, 5], "/dev/stdout") or die') or die;
    my $back = eval { fd_retrieve($pipe) };
    close $pipe;
    ok($? == 0 && $back && "@$back" eq '4 5', '/dev/stdout on a pipe: the reader gets the image');
    my $out = "$dir/out";
    open(my $fh, '>', $out) or die;
    close $fh;
    my $before = inode($out);
    system('sh', '-c', 'exec "$0" -MStorable=store -e "store([6], q(/dev/stdout)) or die" > "$1"', $^X, $out);
    ok($? == 0 && value_in($out) eq '6' && inode($out) eq $before,
       '/dev/stdout into a file: the image written through it, the file kept');
    unlink $out;
}

# A hard-linked image is written in place: both names see the new image; a
# value the writer refuses leaves it whole under both.
{
    my ($one, $two) = ("$dir/one", "$dir/two");
    store(['old'], $one) or die;
    link($one, $two) or die "link: $!";
    ok(eval { store(['new'], $one) } && value_in($two) eq 'new' && value_in($one) eq 'new',
       'a hard link: both names see the new image');
    ok((stat $one)[3] == 2 && inode($one) eq inode($two), 'a hard link: still one file under two names');
    ok(!eval { store([sub { 1 }], $two); 1 } && $@ =~ /^Can't store CODE items /
           && value_in($one) eq 'new' && value_in($two) eq 'new',
       'a hard link: a refused value leaves the image whole');
    ok(eval { lock_store(['locked'], $two) } && value_in($one) eq 'locked', 'a hard link: lock_store too');
    ok(entries($dir) eq 'one,two', 'a hard link: nothing beside it');
    unlink $one, $two;
}

# A name 250 bytes long: the new file's name still fits the directory.
{
    my $long = "$dir/" . ('n' x 250);
    ok(eval { store(['long'], $long) && store(['longer'], $long) } && value_in($long) eq 'longer',
       'a 250-byte name') or print "# $@";
    ok(entries($dir) eq 'n' x 250, 'a 250-byte name: nothing beside it');
    unlink $long;
}

# Under taint checks a name from outside is refused before anything is made.
{
    my $script = 'print eval { Storable::store([1], $ARGV[0]); 1 } ? "stored" : $@';
    open(my $out, '-|', $^X, '-T', '-MStorable', '-e', $script, "$dir/tainted") or die;
    my $said = do { local $/; <$out> };
    close $out;
    ok($said =~ /^Insecure dependency in \w+ while running with -T switch at / && entries($dir) eq '',
       'a tainted name is refused') or print "# $said\n";
}

# ---------------------------------------------------------------- as an ordinary user
# Runs a script as an ordinary user (nobody when we are root); its output,
# or undef when no way to switch users is at hand.
my ($user_uid, $user_gid) = $> == 0 ? (getpwnam('nobody'))[2, 3] : ($>, (split ' ', $))[0]);
sub as_user {
    my ($script, @args) = @_;
    my @command = ($^X, '-e', $script, @args);
    if ($> == 0) {
        my ($setpriv) = grep { -x } '/usr/bin/setpriv', '/bin/setpriv';
        return undef unless $setpriv && defined $user_uid;
        unshift @command, $setpriv, "--reuid=$user_uid", "--regid=$user_gid", '--clear-groups';
    }
    open(my $out, '-|', @command) or die "$command[0]: $!";
    local $/;
    my $text = <$out>;
    close $out;
    return $text;
}

{
    my $theirs = "$dir/user";
    mkdir $theirs or die;
    chown($user_uid, $user_gid, $theirs) if $> == 0;
    my $readonly = "$theirs/readonly";
    store(['kept'], $readonly) or die;
    chown($user_uid, $user_gid, $readonly) if $> == 0;
    chmod 0444, $readonly or die;

    my $fixed = "$dir/fixed";
    mkdir $fixed or die;
    my $inside = "$fixed/image";
    store(['before'], $inside) or die;
    chown($user_uid, $user_gid, $inside) if $> == 0;
    chmod 0644, $inside or die;
    chmod 0555, $fixed or die if $> != 0;
    my $before = inode($inside);

    my $script = <<'END';
use Fcntl qw(O_WRONLY);
use Storable qw(store);
my ($readonly, $inside) = @ARGV;
my $open = sysopen(my $fh, $readonly, O_WRONLY) ? 0 : $! + 0;
my $r = eval { store(['new'], $readonly) };
print "readonly ", $r ? 'stored' : $! + 0, " $open\n";
$r = eval { store(['after'], $inside) };
print "inside ", $r ? 'stored' : "$@", "\n";
END
    my $saw = as_user($script, $readonly, $inside);
    if (defined $saw) {
        ok($saw =~ /^readonly (\d+) (\d+)$/m && $1 == $2 && $1 == EACCES && value_in($readonly) eq 'kept',
           'a read-only image: refused as open refuses it (EACCES), kept') or print "# $saw";
        ok($saw =~ /^inside stored$/m && value_in($inside) eq 'after' && inode($inside) eq $before,
           'an image in a directory where no file can be made: written in place') or print "# $saw";
        ok(entries($theirs) eq 'readonly' && entries($fixed) eq 'image', 'nothing beside either');
    } else {
        skip('no way to run as an ordinary user') for 1 .. 3;
    }
    chmod 0755, $fixed;
}

# ---------------------------------------------------------------- set-id bits and owner
if ($> == 0 && defined $user_uid) {
    my $setid = "$dir/setid";
    store([1], $setid) or die;
    chown($user_uid, $user_gid, $setid) or die;
    chmod 06755, $setid or die;
    ok(eval { store([2], $setid) } && ((stat $setid)[2] & 07777) == 06755 && (stat $setid)[4] == $user_uid
           && (stat $setid)[5] == $user_gid && value_in($setid) eq '2',
       'set-id bits and owner of the image replaced survive a store by root');
    unlink $setid;
} else {
    skip('set-id bits of another user\'s file need root');
}

# ---------------------------------------------------------------- a store killed
# A store killed before it completes (SIGKILL from a hook in the middle of
# the image) leaves the old image and no file of its own for good.  Where
# the file system makes no unnamed files the new file has a name; the next
# store of the same image clears it once its process is gone.
{
    my $killdir = "$dir/kill";
    mkdir $killdir or die;
    my $named_only = <<'END';
no warnings 'redefine';
my $open = \&Storable::_image_open;
*Storable::_image_open = sub { $open->($_[0], 1) };
END
    my $killing = <<'END';
package Kill;
sub STORABLE_freeze { kill 'KILL', $$; sleep 1 while 1 }
package main;
Storable::store(['x' x 20000, bless({}, 'Kill')], $ARGV[0]);
END
    for my $row (['image', ''], ['image', $named_only], ['k' x 250, $named_only]) {
        my ($base, $setup) = @$row;
        my $image = "$killdir/$base";
        my $kind = ($setup ? 'a named new file' : 'an unnamed new file')
            . (length $base > 200 ? ', long name' : '');
        store(['old'], $image) or die;
        system($^X, '-MStorable', '-e', $setup . $killing, $image);
        ok(($? & 127) == 9 && value_in($image) eq 'old', "$kind: a killed store leaves the old image");
        if (!$setup) {
            ok(entries($killdir) eq $base, "$kind: and nothing else");
        } else {
            my @left = grep { $_ ne $base } split /,/, entries($killdir);
            ok(@left == 1 && length($left[0]) <= 255, "$kind: its new file is left while nothing else runs");
            my $live = substr($base, 0, 200) eq $base ? "$base.tmp-1-0" : '';
            if ($live) {
                open(my $fh, '>', "$killdir/$live") or die;
                close $fh;
            }
            system($^X, '-MStorable', '-e', $setup . 'Storable::store(["next"], $ARGV[0]) or die', $image);
            my $kept = join ',', sort grep { $_ } $base, $live;
            ok($? == 0 && value_in($image) eq 'next' && entries($killdir) eq $kept,
               "$kind: the next store clears it, not one of a process still running")
                or print "# ", entries($killdir), "\n";
            unlink "$killdir/$live" if $live;
        }
        unlink $image;
    }
}

done_testing();
