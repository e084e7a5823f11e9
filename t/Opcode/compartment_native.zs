# A module with a native half loads inside a compartment: its script half
# reaches the program's loader, which finds the shared object on the
# program's @INC; the natives it installs are the compartment's, and the
# program's own %INC stays as it was.
use strict;
use Checks;
use Zozo;

my %inc_before = %INC;
my $c = Zozo->new;
$c->deny_only;

my $r = $c->reval(q{use re "eval"; 1});
is($@, '', 'use re "eval" compiles inside');
is($r, 1, 'and the code after it runs');

# The pragma takes effect inside: an interpolated pattern with a code block.
$r = $c->reval(q{use re "eval"; my $n = 0; my $p = "a"; "aaa" =~ /$p(?{ $n++ })/; $n});
is($@, '', 'a runtime code block under use re "eval"');
is($r, 1, 'the code block ran once');

# Without the pragma the same code is refused, inside as outside.
$r = $c->reval(q{my $n = 0; my $p = "a"; "aaa" =~ /$p(?{ $n++ })/; $n});
like($@, qr/^Eval-group not allowed at runtime/, 'refused without the pragma');

# Another native module, and its natives are the compartment's own.
$r = $c->reval(q{require POSIX; POSIX::floor(2.5)});
is($@, '', 'require POSIX inside');
is($r, 2, 'POSIX::floor inside');
ok(!defined &POSIX::floor, 'no POSIX natives outside');
is(join(',', sort keys %INC), join(',', sort keys %inc_before), "the program's %INC is unchanged");

# A second compartment loads them afresh.
my $d = Zozo->new;
$d->deny_only;
is($d->reval(q{use re "eval"; 7}), 7, 'a second compartment');
is($@, '', 'with no error');

done_testing();
