# Output that cannot be written to standard output fails the run: when the
# flush at the end meets an error (a full device stands in for a full
# disk), the error goes to standard error and the exit status is not 0,
# whatever status the program asked for.  Runs with nothing left unwritten,
# and a reader that closes its pipe, end as before.
use strict;
use warnings;
use Checks;
use Cwd ();
use POSIX ();

my $zarn = Cwd::abs_path($^X);

# A full device and a null device of the test's own, made as the system's
# are (character devices 1,7 and 1,3).
my $dir = "/tmp/exit_flush_$$";
mkdir $dir or die "$dir: $!";
END { system('rm', '-rf', $dir) if defined $dir }
my ($full, $null) = ("$dir/full", "$dir/null");
my $mknod = "import os, stat, sys\ntry: os.mknod(sys.argv[1], 0o666 | stat.S_IFCHR, os.makedev(1, int(sys.argv[2])))\n"
    . "except OSError: sys.exit(1)";
system('python3', '-c', $mknod, $full, 7) == 0 && system('python3', '-c', $mknod, $null, 3) == 0
    or plan(skip_all => 'no device nodes can be made here');
my $no_space = do { local $! = POSIX::ENOSPC(); "$!" };
my $report = "Error closing STDOUT: $no_space\n";

# Runs zarn -e code with standard output on the file `out` (or the write
# end of a pipe whose reader has gone, for a reference to undef); returns
# the raw wait status and standard error.
sub run_zarn {
    my ($code, $out) = @_;
    my $pid = open(my $err, '-|');
    die "fork: $!" unless defined $pid;
    unless ($pid) {
        open(STDERR, '>&', \*STDOUT) or die;
        if (ref $out) {
            pipe(my $r, my $w) or die;
            close $r;
            open(STDOUT, '>&', $w) or die;
        } else {
            open(STDOUT, '>', $out) or die "$out: $!";
        }
        exec $zarn, '-e', $code;
        die "exec: $!";
    }
    local $/;
    my $said = <$err>;
    close $err;
    return ($?, $said);
}

# Program, standard output, exit status wanted (undef: any but 0), standard
# error wanted (a pattern where the failed write came before the end, its
# error number gone).
my @cases = (
    ['print "x"', $full, undef, $report],
    ['print "x" x 100000', $full, undef, $report],
    ['print "x"; exit 3', $full, 3, $report],
    ['print "x"; exit 256', $full, undef, $report],
    ['$| = 1; print "x"', $full, undef, qr/^Error closing STDOUT: .+\n\z/],
    ['print "x"; die "stop\n"', $full, 255, "stop\n$report"],
    ['print STDERR "e\n"', $full, 0, "e\n"],
    ['close STDOUT; exit 0', $full, 0, ''],
    ['print "x"; exit 3', $null, 3, ''],
    ['print "x"', $null, 0, ''],
);
for my $case (@cases) {
    my ($code, $out, $want_status, $want_err) = @$case;
    my ($status, $err) = run_zarn($code, $out);
    my $exit = $status >> 8;
    my $status_ok = ($status & 127) == 0 && (defined $want_status ? $exit == $want_status : $exit != 0);
    (my $device = $out) =~ s{.*/}{};
    ok($status_ok, "'$code' > $device: exit status") or diag("status $status");
    my $what = "'$code' > $device: standard error";
    ref $want_err ? like($err, $want_err, $what) : is($err, $want_err, $what);
}

# A pipe without a reader: the default signal ends the program; with the
# signal ignored, the lost output fails the run as other failed writes do
# (python3 exits 1, mawk 2, the shell's printf 1).
my $broken = do { local $! = POSIX::EPIPE(); "$!" };
my ($status, $err) = run_zarn('print "$_\n" for 1 .. 100000', \undef);
ok(($status & 127) == POSIX::SIGPIPE(), 'a closed pipe: the signal ends the program') or diag("status $status");
for my $code ('$SIG{PIPE} = "IGNORE"; print "$_\n" for 1 .. 100000', '$SIG{PIPE} = "IGNORE"; print "lost\n"') {
    ($status, $err) = run_zarn($code, \undef);
    ok($status == 256 && $err eq "Error closing STDOUT: $broken\n",
       "'$code' to a closed pipe: status 1, the error said") or diag("status $status: $err");
}

# A program told of a failed write that dies of it has said so: once.
my $told = 'print "x" x 100000 or die "print: $!\n"';
($status, $err) = run_zarn($told, $full);
ok($status >> 8 == POSIX::ENOSPC() && $err eq "print: $no_space\n", "'$told' > full: said once")
    or diag("status $status: $err");

done_testing();
