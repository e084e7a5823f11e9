# delete local removes elements for the rest of the block and puts them
# back, with their old values, when the block is left.
print "1..6\n";
our %h = (a => 1, b => [2]);
{
    my $v = delete local $h{a};
    print $v == 1 && !exists $h{a} ? "ok 1\n" : "not ok 1\n";
}
print exists $h{a} && $h{a} == 1 && $h{b}[0] == 2 ? "ok 2\n" : "not ok 2 # [$h{a}]\n";
our @a = (1, 2, 3);
{ delete local $a[0]; print !defined $a[0] ? "ok 3\n" : "not ok 3\n"; }
print "@a" eq "1 2 3" ? "ok 4\n" : "not ok 4 # @a\n";
# Slices, keys that did not exist, and repeated blocks.
for (1 .. 3) {
    { my @v = delete local @h{qw(a b zz)}; delete local @a[1, 2]; }
}
print join(",", map { "$_=" . (ref $h{$_} ? $h{$_}[0] : $h{$_}) } sort keys %h) eq "a=1,b=2" && "@a" eq "1 2 3"
    ? "ok 5\n" : "not ok 5 # @a\n";
# The put-back value is the very one that was deleted: released once, later.
sub Tracked::DESTROY { ++$main::destroyed }
our $destroyed = 0;
our %o = (k => bless([], "Tracked"));
{ delete local $o{k}; }
my $kept = ref $o{k} eq "Tracked" && $destroyed == 0;
delete $o{k};
print $kept && $destroyed == 1 ? "ok 6\n" : "not ok 6 # $destroyed\n";
