# -i where the edit could harm the file: a backup name that reaches the
# file itself, a FIFO among the names, a process killed during the edit,
# and a writer who cannot give the new file the original's owner.  The
# original stays whole unless the edit is made, nothing else is left
# beside it, and the new file never gets set-id bits a plain write would
# take away.
use strict;
use warnings;
use Checks;
use Cwd ();
use POSIX ();

my $dir = "/tmp/inplace_safety_$$";
mkdir $dir or die "$dir: $!";
END { if (defined $dir) { system('rm', '-rf', $dir) } }

sub write_file { my ($name, $text) = @_; open(my $fh, '>', "$dir/$name") or die "$name: $!"; print $fh $text; close $fh or die }
sub read_file { my ($name) = @_; open(my $fh, '<', "$dir/$name") or return undef; local $/; return <$fh> }
sub entries { opendir(my $dh, $dir) or die; return join ',', sort grep { !/^\./ } readdir $dh }
sub clear { unlink glob("$dir/*") }

my $zarn = Cwd::abs_path($^X);

# Runs @cmd in $dir, ended after 10 seconds; standard error and the raw
# wait status come back.
sub run_in_dir {
    my (@cmd) = @_;
    my $pid = open(my $out, '-|');
    die "fork: $!" unless defined $pid;
    unless ($pid) {
        open(STDERR, '>&', \*STDOUT) or die;
        chdir $dir or die;
        exec @cmd;
        die "exec: $!";
    }
    local $SIG{ALRM} = sub { kill 'KILL', $pid };
    alarm 10;
    my $err = do { local $/; <$out> };
    close $out;
    alarm 0;
    return ($err, $?);
}

my $original = "a1\na2\na3\n";
my $edited = "b1\nb2\nb3\n";

# --- a backup name that names the file itself ---
# The -i text, the name edited: f.txt, or a symbolic link to the file that
# the backup would replace.
my ($base) = $dir =~ m{([^/]+)\z};
for my $case (['./*', 'f.txt'], ["../$base/*", 'f.txt'], ["$dir/*", 'f.txt'], ['.bak', 'f.txt.link']) {
    my ($backup, $edited_name) = @$case;
    clear();
    if ($edited_name eq 'f.txt') {
        write_file('f.txt', $original);
    } else {
        write_file("$edited_name.bak", $original);
        symlink("$edited_name.bak", "$dir/$edited_name") or die "symlink: $!";
    }
    (my $name = $backup =~ /\*/ ? $backup : "*$backup") =~ s/\*/$edited_name/;
    my $files = join ',', sort $edited_name, $edited_name eq 'f.txt' ? () : $name;
    my ($err, $status) = run_in_dir($zarn, "-pi$backup", '-e', 's/a/b/', $edited_name);
    is($err, "Can't rename $edited_name to $name: the backup is the file itself, skipping file.\n",
       "-i'$backup' on $edited_name: the file is skipped with a warning");
    ok($status >> 8 == 1, "-i'$backup' on $edited_name: the edit not made gives status 1") or diag("status $status");
    ok(read_file($edited_name) eq $original && entries() eq $files, "-i'$backup' on $edited_name: the file is untouched")
        or diag(entries());
}

# --- a FIFO is not opened for the edit: the loop goes on ---
clear();
write_file('f.txt', $original);
POSIX::mkfifo("$dir/fifo", 0600) or die "mkfifo: $!";
my ($err, $status) = run_in_dir($zarn, '-pi', '-e', 's/a/b/', 'fifo', 'f.txt');
ok($status == 0, 'a FIFO among the names: the run ends by itself') or diag("status $status");
is($err, "Can't do inplace edit: fifo is not a regular file.\n", 'and warns that it is not a regular file');
ok(-p "$dir/fifo" && read_file('f.txt') eq $edited, 'the FIFO is left, the next file edited');

# --- a process killed during the edit leaves the original and nothing else ---
# The new text has no name until it replaces the original where the file
# system can make a file without a name (python3 tells whether it can).
my $unnamed_files = system('python3', '-c',
    'import os, sys; os.close(os.open(sys.argv[1], os.O_TMPFILE | os.O_WRONLY, 0o600))', $dir) == 0;
# Switches, code, files; the text of each file afterwards.
my @killed = (
    ['-pi', 'kill "KILL", $$ if $. == 2; s/a/b/', ['f.txt'], {'f.txt' => $original}],
    ['-pi.bak', 'kill "KILL", $$ if $. == 2; s/a/b/', ['f.txt'], {'f.txt' => $original, 'f.txt.bak' => $original}],
    ['-ni', 'print; kill "KILL", $$ if eof', ['f.txt'], {'f.txt' => $original}],
    ['-pi', 'kill "KILL", $$ if $ARGV eq "g.txt"; s/a/b/', ['f.txt', 'g.txt'],
     {'f.txt' => $edited, 'g.txt' => $original}],
);
for my $case (@killed) {
    my ($switches, $code, $files, $after) = @$case;
    if (!$unnamed_files) {
        skip('the file system makes no files without a name', 1);
        next;
    }
    clear();
    write_file($_, $original) for @$files;
    my ($err, $status) = run_in_dir($zarn, $switches, '-e', $code, @$files);
    my $left = join ',', map { "$_=" . (read_file($_) // 'none') } sort keys %$after;
    my $want = join ',', map { "$_=$after->{$_}" } sort keys %$after;
    ok(($status & 127) == 9 && entries() eq join(',', sort keys %$after) && $left eq $want,
       "killed inside $switches '$code': only the whole files are left") or diag("status $status: ", entries());
}

# --- set-id bits when the owner cannot be kept ---
# A root-owned file that every user may write: an ordinary user's edit is
# written in place, keeping the owner and the mode bits that a plain write
# by that user keeps (the kernel clears the set-id bits), and root's edit
# keeps them all.
my @as_nobody;
if ($> == 0) {
    my ($setpriv) = grep { -x } '/usr/bin/setpriv', '/bin/setpriv';
    my ($uid, $gid) = (getpwnam('nobody'))[2, 3];
    @as_nobody = ($setpriv, "--reuid=$uid", "--regid=$gid", '--clear-groups') if $setpriv && defined $uid;
}
if (@as_nobody) {
    chmod 0777, $dir or die;
    for my $case (['nobody', 04777], ['nobody', 02777], ['nobody', 06777], ['root', 06755]) {
        my ($who, $mode) = @$case;
        my @as = $who eq 'root' ? () : @as_nobody;
        clear();
        for my $name ('f.txt', 'twin.txt') {
            write_file($name, $original);
            chmod $mode, "$dir/$name" or die;
        }
        my ($err) = run_in_dir(@as, 'sh', '-c', 'echo x >> twin.txt');
        my $plain = (stat "$dir/twin.txt")[2] & 07777;
        ($err, $status) = run_in_dir(@as, $zarn, '-pi', '-e', 's/a/b/', 'f.txt');
        my ($edit_mode, $owner) = (stat "$dir/f.txt")[2, 4];
        ok($status == 0 && read_file('f.txt') eq $edited, sprintf('%s edits a %04o file', $who, $mode))
            or diag("status $status: $err");
        is(sprintf('%04o', $edit_mode & 07777), sprintf('%04o', $plain),
           sprintf('%s: the edited %04o file keeps what a plain write keeps', $who, $mode));
        is($owner, 0, "$who: and is still root's, as after a plain write") if @as;
    }
} else {
    skip('not root, or no way to run as an ordinary user', 11);
}

done_testing();
