# Three pairs of 400 bytes whose keys agree in their low eleven hash bits
# (found with python3 from n = signed byte + 65599 * n): ten splits never
# part them, so the third store fails with the library's message on
# standard error and the first two stay.
use strict;
use Fcntl;
use Pagetie;

my $dir = "/tmp/pagetie_split.$$";
mkdir $dir or die "mkdir $dir: $!";
END { if (defined $dir) { unlink glob("$dir/*"); rmdir $dir } }

tie my %h, 'Pagetie', "$dir/db", O_RDWR | O_CREAT, 0644 or die "tie: $!";
my @keys = qw(key100 key221 key342);
$h{ $keys[0] } = 'a' x 400;
$h{ $keys[1] } = 'b' x 400;
print tied(%h)->error == 0 ? "ok 1\n" : "not ok 1\n";
# An errno left from before (EPERM) does not make the failure look like a
# read-only database.
$! = 1;
my $ok = eval { $h{ $keys[2] } = 'c' x 400; 1 };
print !$ok && $@ =~ /^sdbm store returned -1, errno 0, key "key342" at / ? "ok 2\n" : "not ok 2 # $@\n";
print tied(%h)->error == 2 ? "ok 3\n" : "not ok 3\n";
untie %h;
tie %h, 'Pagetie', "$dir/db", O_RDWR, 0644 or die "tie: $!";
print $h{key100} eq 'a' x 400 && $h{key221} eq 'b' x 400 && !exists $h{key342} ? "ok 4\n" : "not ok 4\n";
print -s "$dir/db.dir" == 4096 ? "ok 5\n" : "not ok 5\n";
