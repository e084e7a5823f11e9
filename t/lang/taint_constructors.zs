# Under taint checks a tainted value put into an anonymous hash or array
# stays tainted there, and an untainted one beside it does not become so.
use Checks;

sub tainted { local $@; !eval { eval '1' . ($_[0] x 0); 1 } }

my $tainted = substr($ENV{PATH} // $0, 0, 0) . "v";
my $clean = "v";
ok(tainted($tainted), "the source is tainted");
my $h = { k => $tainted, c => $clean };
ok(tainted($h->{k}), "a tainted value in { k => ... }");
ok(!tainted($h->{c}), "an untainted value beside it");
my $a = [$tainted, $clean];
ok(tainted($a->[0]), "a tainted value in [ ... ]");
ok(!tainted($a->[1]), "an untainted value beside it in [ ... ]");
my $n = { k => 0 + length($tainted) };
ok(tainted($n->{k}), "a tainted number in { k => ... }");

done_testing();
