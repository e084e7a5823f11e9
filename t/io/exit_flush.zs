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
    ['print "x"', '/dev/full', undef, $report],
    ['print "x" x 100000', '/dev/full', undef, $report],
    ['print "x"; exit 3', '/dev/full', 3, $report],
    ['print "x"; exit 256', '/dev/full', undef, $report],
    ['$| = 1; print "x"', '/dev/full', undef, qr/^Error closing STDOUT: .+\n\z/],
    ['print "x"; die "stop\n"', '/dev/full', 255, "stop\n$report"],
    ['print STDERR "e\n"', '/dev/full', 0, "e\n"],
    ['close STDOUT; exit 0', '/dev/full', 0, ''],
    ['print "x"; exit 3', '/dev/null', 3, ''],
    ['print "x"', '/dev/null', 0, ''],
);
for my $case (@cases) {
    my ($code, $out, $want_status, $want_err) = @$case;
    my ($status, $err) = run_zarn($code, $out);
    my $exit = $status >> 8;
    my $status_ok = ($status & 127) == 0 && (defined $want_status ? $exit == $want_status : $exit != 0);
    ok($status_ok, "'$code' > $out: exit status") or diag("status $status");
    my $what = "'$code' > $out: standard error";
    ref $want_err ? like($err, $want_err, $what) : is($err, $want_err, $what);
}

# A pipe without a reader: the default signal ends the program, and with
# the signal ignored the failed writes are not the program's failure.
my ($status, $err) = run_zarn('print "$_\n" for 1 .. 100000', \undef);
ok(($status & 127) == POSIX::SIGPIPE(), 'a closed pipe: the signal ends the program') or diag("status $status");
($status, $err) = run_zarn('$SIG{PIPE} = "IGNORE"; print "$_\n" for 1 .. 100000', \undef);
ok($status == 0 && $err eq '', 'a closed pipe with the signal ignored: status 0, nothing said')
    or diag("status $status: $err");

done_testing();
