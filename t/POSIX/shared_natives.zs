# Names that differ only in their alias index share one native function:
# the six wait-status names are one function, each still answering as
# itself (python3's os.W* functions give the values) and naming itself in
# its usage message; names of other functions keep functions of their own.
use strict;
use Checks;
use POSIX ();
use B ();

my @names = qw(WIFEXITED WEXITSTATUS WIFSIGNALED WTERMSIG WIFSTOPPED WSTOPSIG);
sub native_of { no strict 'refs'; B::svref_2object(\&{"POSIX::$_[0]"})->XSUB }

my %natives = map { native_of($_) => 1 } @names;
is(scalar(keys %natives), 1, 'the six wait-status names share one native function');
ok(native_of('WEXITSTATUS') != native_of('isatty'), 'another function keeps its own');
ok(native_of('WEXITSTATUS') != 0, 'the shared function is a native one');

# status => WIFEXITED WEXITSTATUS WIFSIGNALED WTERMSIG WIFSTOPPED WSTOPSIG (python3)
my %want = (
    0     => '1 0 0 0 0 0',
    256   => '1 1 0 0 0 1',
    9     => '0 0 1 9 0 0',
    4991  => '0 19 0 127 1 19',
    139   => '0 0 1 11 0 0',
    65280 => '1 255 0 0 0 255',
);
for my $status (sort { $a <=> $b } keys %want) {
    no strict 'refs';
    my $got = join ' ', map { &{"POSIX::$_"}($status) ? 0 + &{"POSIX::$_"}($status) : 0 } @names;
    is($got, $want{$status}, "the wait-status names of $status");
}
for my $name (@names) {
    no strict 'refs';
    eval { &{"POSIX::$name"}(1, 2) };
    like($@, qr/^Usage: POSIX::$name\(status\) at /, "$name names itself in its usage message");
}
done_testing();
