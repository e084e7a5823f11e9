# Signals that interrupt a blocking call, the default action in a child,
# a signal during a read from a pipe, and sigtrap-free die in a handler.
use Checks;

my $alarms = 0;
$SIG{ALRM} = sub { $alarms++ };
# The sleep is far longer than the test may take: only the alarm ends it.
alarm 1;
my $slept = sleep 100000;
ok($alarms == 1 && $slept < 100000, "alarm interrupts sleep: $alarms $slept");

# a handler that dies breaks out of a blocking read
pipe my $r, my $w or die "pipe: $!";
$SIG{ALRM} = sub { die "timeout\n" };
my $line = eval { alarm 1; my $l = <$r>; alarm 0; $l };
ok(!defined $line && $@ eq "timeout\n", "die out of a read: $@");
alarm 0;

# a signal with the default action ends a child, seen in $?
system $^X, '-e', 'kill TERM => $$; sleep 2; exit 0';
ok(($? & 127) == 15, "child killed: $?");
system $^X, '-e', '$SIG{TERM} = "IGNORE"; kill TERM => $$; exit 5';
ok($? >> 8 == 5, "ignored in the child: $?");
system $^X, '-e', '$SIG{TERM} = sub { exit 6 }; kill TERM => $$; sleep 2; exit 0';
ok($? >> 8 == 6, "handler exits the child: $?");

# a handler sees the signal name and may be a named sub in another package
package Handlers; our @seen; sub usr { push @seen, $_[0] } package main;
$SIG{USR1} = 'Handlers::usr';
kill USR1 => $$;
ok("@Handlers::seen" eq 'USR1', "named sub elsewhere: @Handlers::seen");
# a disposition inherited as ignored reads back as IGNORE
my $show = q{print defined $SIG{HUP} ? $SIG{HUP} : q(undef)};
my $ignored = `sh -c 'trap "" HUP; exec "\$0" -e "\$1"' $^X '$show'`;
my $default = `sh -c 'trap - HUP; exec "\$0" -e "\$1"' $^X '$show'`;
ok($ignored eq 'IGNORE' && $default eq 'undef', "inherited: $ignored $default");
done_testing();
