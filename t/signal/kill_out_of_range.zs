# kill with a signal or process number that no int holds fails as an invalid
# one does; it never reaches the signal or process its low 32 bits name.
use strict;
use warnings;
use Checks;

my ($einval, $esrch) = split ' ', `python3 -c 'import errno; print(errno.EINVAL, errno.ESRCH)'`;
my $caught = 0;
local $SIG{INT} = sub { $caught++ };
local $SIG{USR1} = sub { $caught++ };
my $usr1 = `python3 -c 'import signal; print(int(signal.SIGUSR1))'` + 0;

for my $case ([2**32 + 2, 'SIGINT plus 2**32'], [-(2**32) + 2, 'minus 2**32 plus SIGINT'],
              [2**33 + $usr1, 'SIGUSR1 plus 2**33']) {
    my ($sig, $what) = @$case;
    $! = 0;
    my $count = kill $sig, $$;
    ok($count == 0 && $! + 0 == $einval && !$caught, "$what: refused with EINVAL");
}

$! = 0;
my $count = kill 0, 2**32 + $$;
ok($count == 0 && $! + 0 == $esrch, 'a process number past the int range: no such process');

ok(kill(0, $$) == 1, 'an ordinary signal 0 to ourselves still succeeds');
ok(kill('USR1', $$) == 1 && $caught == 1, 'an ordinary signal is still delivered');
done_testing();
