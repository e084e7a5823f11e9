# delete local removes elements for the rest of the block and puts them
# back, with their old values, when the block is left.
use Checks;
plan(6);
our %h = (a => 1, b => [2]);
{
    my $v = delete local $h{a};
    ok($v == 1 && !exists $h{a}, 'a hash element deleted for the block');
}
ok(exists $h{a} && $h{a} == 1 && $h{b}[0] == 2, 'the hash element put back') or diag("[$h{a}]");
our @a = (1, 2, 3);
{ delete local $a[0]; ok(!defined $a[0], 'an array element deleted for the block'); }
is("@a", "1 2 3", 'the array element put back');
# Slices, keys that did not exist, and repeated blocks.
for (1 .. 3) {
    { my @v = delete local @h{qw(a b zz)}; delete local @a[1, 2]; }
}
ok(join(",", map { "$_=" . (ref $h{$_} ? $h{$_}[0] : $h{$_}) } sort keys %h) eq "a=1,b=2" && "@a" eq "1 2 3",
   'slices and missing keys put back, block after block') or diag("@a");
# The put-back value is the very one that was deleted: released once, later.
sub Tracked::DESTROY { ++$main::destroyed }
our $destroyed = 0;
our %o = (k => bless([], "Tracked"));
{ delete local $o{k}; }
my $kept = ref $o{k} eq "Tracked" && $destroyed == 0;
delete $o{k};
ok($kept && $destroyed == 1, 'the deleted value itself put back, released once') or diag($destroyed);
