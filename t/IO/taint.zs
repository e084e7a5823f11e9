# Under taint checks data read from a file is tainted until the handle is
# untainted; from then on it is not, on that handle only.
use Checks;
BEGIN { my ($lib) = $ENV{ZARN5LIB} =~ /^(.*)$/; unshift @INC, $lib; }
use IO::Handle;

sub tainted { local $@; !eval { eval '1' . ($_[0] x 0); 1 } }

my $file = "/tmp/io-taint-$$";
END { unlink $file if defined $file }
{ open my $fh, '>', $file or die; print $fh "one\ntwo\n"; close $fh }
open my $fh, '<', $file or die;
open my $other, '<', $file or die;
ok(tainted(scalar <$fh>), 'a line read is tainted');
is_zero($fh->untaint, 'untaint returns 0');
ok(!tainted(scalar <$fh>), 'after untaint the next line is not');
ok(tainted(scalar <$other>), 'another handle on the file still taints');
sub is_zero { my ($got, $what) = @_; ok(defined $got && $got == 0, $what) }
done_testing();
