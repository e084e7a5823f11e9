# Names whose stash entries already hold something when Fcntl loads: a
# constant becomes a real constant sub, a missing name a sub without a body,
# and an empty declaration stays as it is.
use Checks;
sub Fcntl::SEEK_CUR;
sub Fcntl::O_ALIAS { 42 }
$Fcntl::{LOCK_NB} = '$';
$Fcntl::{O_RSRC}  = '$$';
$Fcntl::{O_RAW}   = '';
require Fcntl;

# Constants over a declared sub and over a declaration string.
for my $row (['SEEK_CUR', 1], ['LOCK_NB', 4]) {
    my ($name, $want) = @$row;
    ok(ref \$Fcntl::{$name} eq 'GLOB', "$name is a glob");
    ok(&{"Fcntl::$name"}() == $want, "$name returns $want");
    ok(prototype("Fcntl::$name") eq '', "$name has the empty prototype");
}

# Missing names over a sub with a body and over a declaration string.
for my $name (qw(O_ALIAS O_RSRC)) {
    ok(ref \$Fcntl::{$name} eq 'GLOB' && exists &{"Fcntl::$name"} && !defined &{"Fcntl::$name"},
       "$name is left a sub without a body");
    ok(!eval { &{"Fcntl::$name"}(); 1 } && $@ =~ /^Your vendor has not defined Fcntl macro $name, used/,
       "calling $name explains that it is not defined");
}
ok(ref \$Fcntl::{O_RAW} eq 'SCALAR' && $Fcntl::{O_RAW} eq '', 'an empty declaration stays unchanged');
my $missing = $ExtUtils::Constant::ProxySubs::Missing{Fcntl};
ok((grep { $missing->{$_} } qw(O_ALIAS O_RSRC O_RAW)) == 3, 'all three are recorded as missing');

done_testing();
