# IPC::SysV under taint checks: bytes read from shared memory are tainted.
use strict;
use Checks;
use IPC::SysV qw(shmat shmdt memread memwrite IPC_PRIVATE IPC_CREAT IPC_RMID S_IRUSR S_IWUSR);

sub tainted { my $value = shift; !eval { eval '#' . substr($value, 0, 0); 1 } && $@ =~ /^Insecure dependency/ }

my $id = shmget(IPC_PRIVATE, 64, IPC_CREAT | S_IRUSR | S_IWUSR);
END { shmctl($id, IPC_RMID, 0) if defined $id }
ok(defined $id, 'a segment of our own') or die "# shmget: $!";
my $addr = shmat($id, undef, 0);
my $clean = 'data';
ok(!tainted($clean), 'a literal is not tainted');
memwrite($addr, $clean, 0, 4);
memread($addr, my $read, 0, 4);
ok($read eq 'data', 'memread gives the bytes');
ok(tainted($read), 'and they are tainted');
shmdt($addr);

done_testing();
