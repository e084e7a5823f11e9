# -i when the new text cannot be written (a file-size limit stands in for a
# full disk) or the program ends inside the edit: the original stays whole
# unless the edit is complete, and no temporary file is left behind.
use strict;
use warnings;

my $n = 0;
sub ok ($$) {
    my ($good, $what) = @_;
    $n++;
    print $good ? "ok $n - $what\n" : "not ok $n - $what\n";
    return $good;
}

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
    ok($status != 0, "$switches: a failed edit exits with a failure status") or print "# status $status\n";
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
ok($status != 0 && read_file('small.txt') eq "A\n" && read_file('f.txt') eq $original,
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

print "1..$n\n";
