# %SIG handlers and delivery through kill to our own process.
use Checks;

my @got;
sub on_usr1 { push @got, "usr1:$_[0]" }
$SIG{USR1} = 'on_usr1';
ok($SIG{USR1} eq 'main::on_usr1', "name gets the package: $SIG{USR1}");
kill 'USR1', $$;
ok("@got" eq 'usr1:USR1', "handler ran with the name: @got");

@got = ();
$SIG{USR2} = sub { push @got, "anon:$_[0]" };
ok(ref $SIG{USR2} eq 'CODE', 'code ref reads back');
kill USR2 => $$;
kill 12, $$;
ok("@got" eq 'anon:USR2 anon:USR2', "numeric and named kill: @got");

# IGNORE: the signal is dropped
$SIG{USR1} = 'IGNORE';
ok($SIG{USR1} eq 'IGNORE', 'IGNORE reads back');
@got = ();
kill 'USR1', $$;
ok(!@got, 'ignored signal');

# DEFAULT and the empty string both restore the default action
$SIG{USR1} = 'DEFAULT';
ok($SIG{USR1} eq 'DEFAULT', "DEFAULT: $SIG{USR1}");
$SIG{USR1} = '';
ok($SIG{USR1} eq '', 'empty string reads back');

# several arrivals before the next dispatch point run the handler once
@got = ();
$SIG{USR1} = sub { push @got, $_[0] };
kill 'USR1', $$, $$, $$;
ok("@got" eq 'USR1', "one delivery for three arrivals: @got");
delete $SIG{USR1};
ok(!defined $SIG{USR1}, 'delete restores the default');

# qualified names read back unchanged
$SIG{USR2} = 'Other::handler';
ok($SIG{USR2} eq 'Other::handler', "qualified: $SIG{USR2}");
$SIG{USR2} = 'DEFAULT';

# CHLD and CLD are one signal
$SIG{CHLD} = 'IGNORE';
ok($SIG{CLD} eq 'IGNORE', 'CLD aliases CHLD');
$SIG{CHLD} = 'DEFAULT';

# local %SIG entries come back at scope exit
@got = ();
$SIG{HUP} = sub { push @got, 'outer' };
{
    local $SIG{HUP} = sub { push @got, 'inner' };
    kill HUP => $$;
}
kill HUP => $$;
ok("@got" eq 'inner outer', "local handler: @got");

# a handler that dies unwinds to the enclosing eval
$SIG{ALRM} = sub { die "alarm\n" };
my $r = eval { kill ALRM => $$; 1 };
ok(!$r && $@ eq "alarm\n", "die in handler: $@");

# die and warn hooks
{
    my $w;
    local $SIG{__WARN__} = sub { $w = $_[0] };
    warn "careful\n";
    ok($w eq "careful\n", "__WARN__ got: $w");
}
{
    my $d;
    local $SIG{__DIE__} = sub { $d = $_[0] };
    eval { die "oops\n" };
    ok($d eq "oops\n" && $@ eq "oops\n", "__DIE__ got: $d");
}

# keys of %SIG name signals
my %names = map { $_ => 1 } keys %SIG;
ok($names{INT} && $names{TERM} && $names{HUP}, 'keys %SIG');

# kill 0 tests for the process
ok(kill(0, $$) == 1, 'kill 0');

done_testing();
