# The scalar layer is loaded when a handle on a scalar is first opened,
# through the ZarnIO module, which also loads layers by name.
use warnings;
use Checks;

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

ok(!ZarnIO::Layer->find('scalar'), 'the scalar layer is not known before it is needed');
my $s = "text\n";
open(my $fh, '<', \$s) or die "open: $!";
ok(ZarnIO::Layer->find('scalar') && scalar(<$fh>) eq "text\n", 'opening a reference to a scalar loads it');
ok(join(',', ZarnIO::get_layers($fh)) eq 'scalar', 'the handle has the scalar layer alone');

ok(!ZarnIO::Layer->find('via'), 'the via layer is not known yet');
eval 'use ZarnIO "via"; 1' or die $@;
ok(ZarnIO::Layer->find('via'), 'use ZarnIO NAME loads the layer of that name');

my $ok = open(my $none, '<:nosuchlayer', \$s);
ok(!$ok && @warnings == 1 && $warnings[0] =~ /^Unknown ZarnIO layer "nosuchlayer" at /,
      'a layer no module stands for fails the open with a warning');
@warnings = ();

ok(!eval 'use ZarnIO "../scalar"; 1' && $@ =~ /^Invalid layer name '\.\.\/scalar' at /,
      'a layer name that is not an identifier is refused');
ok(@warnings == 0, 'no stray warnings') or print map { "# $_" } @warnings;
done_testing();
