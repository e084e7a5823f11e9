# Sys::Hostname: the host name from gethostname, the kernel's node name.
use Checks;
use Sys::Hostname;

open(my $fh, '<', '/proc/sys/kernel/hostname') or die "no kernel host name: $!";
chomp(my $kernel = <$fh>);
close $fh;

my $name = Sys::Hostname::ghname();
ok(defined $name && $name eq $kernel, 'ghname is the kernel node name') or print "# got '$name', want '$kernel'\n";
ok(hostname() eq $kernel, 'hostname() gives the same name');
ok(hostname() eq hostname(), 'hostname() keeps its answer');
ok(!eval { Sys::Hostname::ghname('x'); 1 } && $@ =~ /^Usage: Sys::Hostname::ghname\(\) at /,
   'ghname takes no arguments');

done_testing();
