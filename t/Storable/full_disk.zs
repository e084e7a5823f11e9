# Storing over an image: a write that fails (a file-size limit stands in for
# a full disk) leaves the old image whole and no temporary file behind;
# store_fd reports a write that fails only when the buffer is written out.
use strict;
use warnings;
use Checks;
use Errno qw(EFBIG ENOSPC);
use Storable qw(store lock_store nstore retrieve store_fd);

my $dir = "/tmp/storable_full_$$";
mkdir $dir or die "$dir: $!";
END { if (defined $dir) { unlink glob("$dir/*"); rmdir $dir } }
my $file = "$dir/image";

sub entries { opendir(my $dh, $dir) or die; return join ',', sort grep { !/^\./ } readdir $dh }

# Runs a store in a child whose files may not grow past 16 blocks (8 KiB
# at least), SIGXFSZ ignored so that a write fails with EFBIG instead.
# Prints what the child saw: the result, the error and $!.
sub limited_store {
    my ($call) = @_;
    local $SIG{XFSZ} = 'IGNORE';
    my $script = 'use Storable qw(store lock_store nstore); my $r = eval { ' . $call . ' };'
        . ' print defined $r ? "ret=$r" : "ret=undef", "|$@|", $!+0';
    open(my $out, '-|', 'sh', '-c', 'ulimit -f 16; exec "$0" "$@"', $^X, '-e', $script) or die "sh: $!";
    local $/;
    my $text = <$out>;
    close $out;
    return $text;
}

my $old = [map { "old $_" } 1 .. 5];
store($old, $file) or die "store: $!";
my $big = ['x' x 100_000];
# The last call gives the new file a name from the start, as where the file
# system makes no unnamed files.
my $named_only = 'my $open = \&Storable::_image_open; no warnings "redefine";'
    . ' *Storable::_image_open = sub { $open->($_[0], 1) };';
for my $call ("store(\$big, '$file')", "nstore(\$big, '$file')", "lock_store(\$big, '$file')",
              "$named_only store(\$big, '$file')") {
    (my $shown = $call) =~ s/'.*'/FILE/;
    $shown =~ s/^.*; (?=store)/named new file: /;
    my $saw = limited_store("my \$big = ['x' x 100_000]; $call");
    ok($saw =~ /^ret=undef\|can't write \Q$file\E: [^|]+ at -e line 1\.\n\|(\d+)$/ && $1 == EFBIG, "$shown over the limit croaks")
        or print "# $saw\n";
    my $back = eval { retrieve($file) };
    ok($back && "@$back" eq "@$old", "$shown: the old image is still there");
    ok(entries() eq 'image', "$shown: no temporary file is left");
}
my $saw = limited_store("store(['small'], '$file')");
ok($saw =~ /^ret=1\|\|/, 'a store under the limit succeeds') or print "# $saw\n";
ok(retrieve($file)->[0] eq 'small', 'and replaces the image');

# A store that the writer refuses keeps the old image.
store($old, $file) or die;
ok(!eval { store([sub { 1 }], $file); 1 } && $@ =~ /^Can't store CODE items at /, 'a refused value croaks');
ok("@{retrieve($file)}" eq "@$old" && entries() eq 'image', 'the old image stays, nothing else appears');

# The new image keeps the old one's permissions; a new file gets the usual
# ones; a symbolic link stays a link to the image.
chmod 0640, $file or die;
store([1], $file) or die;
ok(((stat $file)[2] & 07777) == 0640, 'the permissions of the image replaced');
my $fresh = "$dir/fresh";
store([1], $fresh) or die;
ok(((stat $fresh)[2] & 07777) == (0666 & ~umask), 'a new image: the permissions a new file gets');
unlink $fresh;
symlink('image', "$dir/link") or die;
store([2], "$dir/link") or die;
ok(-l "$dir/link" && retrieve($file)->[0] == 2, 'a store through a link replaces what it leads to');
unlink "$dir/link";

# lock_store of a value refused leaves no file where there was none.
ok(!eval { lock_store([sub { 1 }], "$dir/locked"); 1 } && !-e "$dir/locked" && entries() eq 'image',
   'a failed lock_store leaves nothing behind');

# store_fd: a buffered image that cannot be written out is a failure (to a
# full device of the test's own, made as the system's is: 1,7; and a null
# device, 1,3).
my $mknod = "import os, stat, sys\ntry: os.mknod(sys.argv[1], 0o666 | stat.S_IFCHR, os.makedev(1, int(sys.argv[2])))\n"
    . "except OSError: sys.exit(1)";
my $devices = system('python3', '-c', $mknod, "$dir/full", 7) == 0 && system('python3', '-c', $mknod, "$dir/null", 3) == 0;
if (!$devices) {
    skip('no device nodes can be made here', 2);
} else {
    open(my $full, '>', "$dir/full") or die "full: $!";
    my $r = store_fd([1 .. 10], $full);
    ok(!defined $r && $! == ENOSPC, 'store_fd to a full device returns undef with the error in $!');
    close $full;
    open(my $null, '>', "$dir/null") or die;
    ok(store_fd([1], $null) == 1, 'store_fd that writes out returns 1');
    close $null;
    unlink "$dir/full", "$dir/null";
}

# Storing over another user's image keeps its owner and group where this
# process may give them (as root); the image it replaces is theirs.
if ($> == 0) {
    my ($uid, $gid) = (getpwnam('nobody'))[2, 3];
    my $theirs = "$dir/theirs";
    store([1], $theirs) or die;
    chown($uid, $gid, $theirs) or die "chown: $!";
    ok(store([2], $theirs) && (stat $theirs)[4] == $uid && (stat $theirs)[5] == $gid
           && retrieve($theirs)->[0] == 2,
       'a store by root over another user\'s image leaves it theirs');
}

done_testing();
