# Under taint checks every name doglob returns is tainted.
use Checks;
BEGIN { my ($lib) = $ENV{ZARN5LIB} =~ /^(.*)$/; unshift @INC, $lib; }
use File::Glob ();

sub tainted { local $@; !eval { eval '1' . ($_[0] x 0); 1 } }

ok(!tainted('/'), 'a literal is not tainted');
my @names = File::Glob::doglob('/*', 0);
ok(@names > 1, 'the root directory has names');
ok(!grep({ !tainted($_) } @names), 'every name is tainted');
my @kept = File::Glob::doglob('/no-such-dir-here', File::Glob::GLOB_NOCHECK());
ok(@kept == 1 && tainted($kept[0]), 'a pattern returned unmatched is tainted too');
done_testing();
