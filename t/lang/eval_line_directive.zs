# A line directive inside eval text names the file and line of what follows,
# for die messages and caller, however many evals use it; the eval's own
# unit and the named file each keep their references (no "Attempt to free
# unreferenced scalar" warnings, nothing freed twice).
use Checks;

my @warnings;
local $SIG{__WARN__} = sub { push @warnings, $_[0] };
my $results = 0;
$results += eval qq{#line 5 "x.zs"\n1} for 1 .. 200;
ok($results == 200, "200 evals with a directive: $results");
ok(!eval qq{#line 7 "y.zs"\ndie "here"} && $@ eq "here at y.zs line 7.\n", "die after the directive: $@");
ok(!eval qq{1;\n# line 30 "z z.zs"\n\ndie "there"} && $@ eq "there at z z.zs line 31.\n", "directive on a later line: $@");
sub where { my @c = caller; "$c[1]:$c[2]" }
ok(eval(qq{#line 12 "w.zs"\nwhere()}) eq 'w.zs:12', 'caller sees the named file');
eval qq{#line 40 "d.zs"\nsub in_d { die "in d" }};
ok(!eval { in_d(); 1 } && $@ eq "in d at d.zs line 40.\n", "a sub compiled after the directive: $@");
ok(!eval qq{#line 9\ndie "no name"} && scalar($@ =~ /^no name at \(eval \d+\) line 9\.$/), "a directive with a line only: $@");
ok(!@warnings, scalar(@warnings) . " warnings, the first: " . ($warnings[0] // ""));
done_testing();
