# Exit statuses of child interpreters: exit values, uncaught dies with
# errno or a child status set, and END blocks that change $?.
my @cases = (
    ['exit 0', 'plain exit'],
    ['exit 7', 'exit value'],
    ['exit 256 + 3', 'exit value modulo 256'],
    ['$! = 0; die qq{x\n}', 'die with errno clear'],
    ['$! = 5; die qq{x\n}', 'die with errno set'],
    ['system q{sh}, q{-c}, q{exit 4}; $! = 0; die qq{x\n}', 'die after a failed child'],
    ['END { $? = 9 } exit 1', 'END changes the status'],
    ['END { $? = 0 } die qq{x\n}', 'END clears a die status'],
    ['eval { exit 6 }; exit 1', 'exit inside eval is not caught'],
    ['BEGIN { exit 5 } exit 1', 'exit inside BEGIN'],
    ['INIT { exit 8 } exit 1', 'exit inside INIT'],
    ['CHECK { die qq{c\n} } 1', 'die inside CHECK'],
    ['kill TERM => $$; sleep 2', 'killed by a signal'],
);
for my $c (@cases) {
    my ($code, $what) = @$c;
    system $^X, '-e', $code;
    my $st = $?;
    printf "%-32s %s\n", $what, ($st & 127) ? 'signal ' . ($st & 127) : 'status ' . ($st >> 8);
}
