# A die inside code called back by the interpreter (tie methods, sort
# comparators, signal handlers, deep recursion) unwinds to the enclosing
# eval, and the interpreter keeps working afterwards.
use Checks;

package T; sub TIESCALAR { bless [], shift } sub FETCH { die "fetch died\n" } sub STORE { die "store died\n" } package main;
tie my $t, 'T';
eval { my $x = $t; 1 };
ok($@ eq "fetch died\n", "FETCH: $@");
eval { $t = 5 };
ok($@ eq "store died\n", "STORE: $@");
for (1 .. 50) { eval { my $x = $t } }
ok($@ eq "fetch died\n", 'repeated unwinding from FETCH');
sub cmp_dies { die "cmp died\n" }
my @s = eval { sort cmp_dies 3, 2, 1 };
ok($@ eq "cmp died\n" && !@s, "comparator: $@");
@s = sort { $a <=> $b } 5, 4;
ok("@s" eq '4 5', 'sort works after an aborted sort');
sub deep { my $d = shift; $d ? deep($d - 1) : die "deep\n" }
eval { deep(2000) };
ok($@ eq "deep\n", 'deep recursion unwound');
$SIG{USR1} = sub { die "sig died\n" };
eval { kill USR1 => $$; 1 };
ok($@ eq "sig died\n", "signal handler: $@");
eval { my @x = sort { kill USR1 => $$; $a <=> $b } 1, 2 };
ok($@ eq "sig died\n", "signal handler during a sort: $@");
delete $SIG{USR1};
# nested evals each catch their own
my @caught;
for my $level (1 .. 3) {
    eval { eval { die "inner $level\n" }; push @caught, $@; die "outer $level\n" };
    push @caught, $@;
}
ok(join('', @caught) eq join('', map { "inner $_\nouter $_\n" } 1 .. 3), 'nested evals in a loop');
done_testing();
