# -i when the new text cannot be written (a file-size limit stands in for a
# full disk), when its file cannot be made, or the program ends inside the
# edit: the original stays whole unless the edit is complete, no temporary
# file is left behind, and an edit that failed makes the exit status 1 (a
# die of -p's print included, whatever error it met).
use strict;
use warnings;
use Checks;

my $dir = "/tmp/inplace_failure_$$";
mkdir $dir or die "$dir: $!";
END { if (defined $dir) { unlink glob("$dir/*"); rmdir $dir } }

sub write_file { my ($name, $text) = @_; open(my $fh, '>', "$dir/$name") or die; print $fh $text; close $fh or die }
sub read_file { my ($name) = @_; open(my $fh, '<', "$dir/$name") or return undef; local $/; return <$fh> }
sub entries { opendir(my $dh, $dir) or die; return join ',', sort grep { !/^\./ } readdir $dh }

use Cwd ();
my $zarn = Cwd::abs_path($^X);

# Runs zarn with the switches on the files of $dir, its files limited to 16
# blocks (8 KiB at least) and SIGXFSZ ignored; standard error and the exit
# status come back.
sub run_limited {
    my ($switches, $code, @files) = @_;
    local $SIG{XFSZ} = 'IGNORE';
    my $pid = open(my $out, '-|');
    die "fork: $!" unless defined $pid;
    unless ($pid) {
        open(STDERR, '>&', \*STDOUT) or die;
        chdir $dir or die;
        exec 'sh', '-c', 'ulimit -f 16; exec "$0" "$@"', $zarn, split(' ', $switches), '-e', $code, @files;
        die "exec: $!";
    }
    local $/;
    my $err = <$out>;
    close $out;
    return ($err, $? >> 8);
}

my $line = ('a' x 99) . "\n";
my $original = $line x 200;    # 20000 bytes, over the limit
for my $case (['-pi', 's/a/b/'], ['-ni', 'print'], ['-i.bak -n', 'print']) {
    my ($switches, $code) = @$case;
    write_file('f.txt', $original);
    my ($err, $status) = run_limited($switches, $code, 'f.txt');
    ok($status == 1, "$switches: a failed edit exits with status 1") or print "# status $status\n";
    ok($err =~ /(?:f\.txt|-p destination): File too large/, "$switches: and says why") or print "# $err";
    ok(read_file('f.txt') eq $original, "$switches: the original is whole");
    my $expected = $switches =~ /bak/ ? 'f.txt,f.txt.bak' : 'f.txt';
    ok(entries() eq $expected, "$switches: no temporary file is left") or print "# ", entries(), "\n";
    unlink "$dir/f.txt.bak";
}

# The edit that fits is made; the one after it that does not is refused.
write_file('small.txt', "a\n");
write_file('f.txt', $original);
my ($err, $status) = run_limited('-ni', 'print uc', 'small.txt', 'f.txt');
ok($status == 1 && read_file('small.txt') eq "A\n" && read_file('f.txt') eq $original,
   'each file on its own: the small edit made, the large refused');
ok(entries() eq 'f.txt,small.txt', 'nothing else left');

# Ending the program inside an edit: exit keeps what was written, die
# drops it.
write_file('g.txt', "1\n2\n3\n");
($err, $status) = run_limited('-ni', 'print "x$_"; exit if $. == 2', 'g.txt');
ok($status == 0 && read_file('g.txt') eq "x1\nx2\n", 'exit inside the edit keeps the new text');
($err, $status) = run_limited('-ni', 'print "y$_"; die "stop\n" if $. == 2', 'g.txt');
ok($status != 0 && $err eq "stop\n" && read_file('g.txt') eq "x1\nx2\n", 'die inside the edit keeps the original');
ok(entries() eq 'f.txt,g.txt,small.txt', 'no temporary file after either');

unlink map { "$dir/$_" } 'f.txt', 'g.txt', 'small.txt';

# A name 250 bytes long is edited: the temporary's name still fits.
my $long = 'l' x 250;
write_file($long, "a\nb\n");
($err, $status) = run_limited('-pi', 's/^/>/', $long);
ok($status == 0 && $err eq '' && read_file($long) eq ">a\n>b\n" && entries() eq $long, 'a 250-byte name is edited')
    or print "# $status $err";
unlink "$dir/$long";

# A child forked during the edit and ending with success leaves the edit to
# its parent: the parent's edit is made once, or dropped when the parent
# dies afterwards.
write_file('h.txt', "1\n2\n3\n");
my $fork = 'if ($. == 2) { my $pid = fork; die "fork: $!" unless defined $pid; exit 0 unless $pid; waitpid($pid, 0) }';
($err, $status) = run_limited('-pi', "$fork s/^/x/", 'h.txt');
ok($status == 0 && $err eq '' && read_file('h.txt') eq "x1\nx2\nx3\n" && entries() eq 'h.txt',
   'a child that exits 0 inside the edit: the parent\'s edit is made, once') or print "# $status $err";
($err, $status) = run_limited('-pi', "$fork die qq(stop\\n) if \$. == 3; s/^/y/", 'h.txt');
ok($status != 0 && $err eq "stop\n" && read_file('h.txt') eq "x1\nx2\nx3\n" && entries() eq 'h.txt',
   'and when the parent dies afterwards the original stays') or print "# $status $err";
unlink "$dir/h.txt";

# A file in a directory where the temporary cannot be made (an ordinary
# user's read-only directory) is left as it was, and the status is 1.
my @as_user;
if ($> == 0) {
    my ($setpriv) = grep { -x } '/usr/bin/setpriv', '/bin/setpriv';
    my ($uid, $gid) = (getpwnam('nobody'))[2, 3];
    @as_user = ($setpriv, "--reuid=$uid", "--regid=$gid", '--clear-groups') if $setpriv && defined $uid;
}
if ($> != 0 || @as_user) {
    my $fixed = "$dir/fixed";
    mkdir $fixed or die;
    open(my $fh, '>', "$fixed/r.txt") or die;
    print $fh "r\n";
    close $fh;
    chmod 0666, "$fixed/r.txt";
    chmod 0555, $fixed or die;
    my $pid = open(my $out, '-|');
    die "fork: $!" unless defined $pid;
    unless ($pid) {
        open(STDERR, '>&', \*STDOUT) or die;
        exec @as_user, $zarn, '-pi', '-e', 's/r/s/', "$fixed/r.txt";
        die "exec: $!";
    }
    my $said = do { local $/; <$out> };
    close $out;
    ok($? >> 8 == 1 && $said =~ /^Can't do inplace edit on \Q$fixed\E\/r\.txt: Permission denied/
           && read_file('fixed/r.txt') eq "r\n",
       'no temporary can be made: the file stays, status 1') or print "# ", $? >> 8, " $said";
    chmod 0755, $fixed;
    unlink "$fixed/r.txt";
    rmdir $fixed;
} else {
    skip('no way to run as an ordinary user', 1);
}

done_testing();
