# Anonymous hashes built with constant keys: duplicate keys, keys that
# are numbers or wide characters, keys repeated by variables, the same
# order of keys as a hash filled by assignment, and constants that stay
# usable however many hashes are built and freed with them.
use strict;
use warnings;
use Checks;

sub pairs { my $h = shift; join(",", map { "$_=" . (defined $h->{$_} ? $h->{$_} : "undef") } sort keys %$h) }

# The last of duplicate keys wins, whoever wrote them.
my $k = "a";
my @cases = (
    [{ a => 1, b => 2, a => 3 },          "a=3,b=2",     2],
    [{ a => 1, $k => 2 },                 "a=2",         1],
    [{ $k => 2, a => 1 },                 "a=1",         1],
    [{ 1 => "x", "1" => "y", 01 => "z" }, "1=z",         1],
    [{ 1.5 => "f", "1.50" => "s" },       "1.5=f,1.50=s", 2],
    [{ "" => "empty", a => undef },       "=empty,a=undef", 2],
    [{ a => 1, (b => 2, c => 3), d => 4 }, "a=1,b=2,c=3,d=4", 4],
);
my %extra = (a => "E", z => "Z");
push @cases, [{ %extra, a => 1 }, "a=1,z=Z", 2], [{ a => 1, %extra }, "a=E,z=Z", 2];
for my $i (0 .. $#cases) {
    my ($h, $want, $count) = @{ $cases[$i] };
    is(pairs($h), $want, "pairs of case $i");
    is(scalar(keys %$h), $count, "key count of case $i");
}

# Wide and downgradable keys find and are found by the same keys built
# any other way.
{
    use utf8;
    my $h = { "é" => 1, "☺" => 2, "x" => 3 };
    ok(exists $h->{"\xe9"}, "a downgradable constant key is found by its byte form");
    ok(exists $h->{"\x{263a}"}, "a wide constant key is found");
    my ($wide) = grep { length($_) == 1 && ord($_) == 0x263a } keys %$h;
    ok(defined $wide, "the wide key comes back as one character");
    my $twice = { "é" => 1, "\xe9" => 2 };
    is(scalar(keys %$twice), 1, "the wide and byte forms of a key are one key");
    is($twice->{"é"}, 2, "the later form wins");
}

# The order of keys and of each is that of a hash filled by assignment with
# the same pairs in the same order, also once the hash has grown.
my $anon = { k01 => 1, k02 => 2, k03 => 3, k04 => 4, k05 => 5, k06 => 6, k07 => 7, k08 => 8,
             k09 => 9, k10 => 10, k11 => 11, k12 => 12, k13 => 13, k14 => 14, k15 => 15, k16 => 16,
             k17 => 17, k18 => 18 };
my %assigned = (k01 => 1, k02 => 2, k03 => 3, k04 => 4, k05 => 5, k06 => 6, k07 => 7, k08 => 8,
                k09 => 9, k10 => 10, k11 => 11, k12 => 12, k13 => 13, k14 => 14, k15 => 15, k16 => 16,
                k17 => 17, k18 => 18);
is(join(",", keys %$anon), join(",", keys %assigned), "keys in the order of an assigned hash");
my @each;
while (my ($key, $value) = each %$anon) { push @each, "$key$value" }
is(scalar(@each), 18, "each visits every pair");
is(join(",", sort @each), join(",", sort map { "$_$assigned{$_}" } keys %assigned), "each gives the pairs");
is(scalar(%$anon) ? 1 : 0, 1, "a filled hash is true");

# Delete and exists on a built hash, and a store of a new key after.
my $h = { a => 1, b => 2, c => 3 };
is(delete $h->{b}, 2, "delete gives the value");
ok(!exists $h->{b} && exists $h->{a}, "exists after delete");
$h->{b} = 5;
is(pairs($h), "a=1,b=5,c=3", "store after delete");

# Many hashes built and freed with the same constants: the constants and
# their keys stay intact.
my $total = 0;
for my $round (1 .. 2000) {
    my $r = { alpha => $round, beta => $round + 1, gamma => "g" };
    $total += $r->{alpha} + $r->{beta};
}
is($total, 2000 * 2001 + 2000, "sums over hashes built and freed");
my @kept = map { { alpha => $_, beta => "b$_" } } 1 .. 50;
is(join("", map { $_->{beta} } @kept[0, 49]), "b1b50", "hashes kept at once");
is(join(",", sort keys %{ $kept[7] }), "alpha,beta", "their keys");

# Small hashes through their life: an iterator record on a fresh hash,
# growth with the record, clear, undef and reuse, a delete while iterating.
my @life;
for my $round (1 .. 3) {
    my $h = { a => 1, b => 2 };
    my ($first) = each %$h;
    $h->{"k$_"} = $_ for 1 .. 20;
    push @life, scalar(keys %$h);
    %$h = ();
    push @life, scalar(keys %$h);
    $h->{z} = 1;
    undef %$h;
    $h->{y} = 2;
    push @life, join(",", keys %$h);
    my $d = { p => 1, q => 2, r => 3 };
    while (my ($key) = each %$d) { delete $d->{$key} }
    push @life, scalar(keys %$d);
}
is("@life", "22 0 y 0 22 0 y 0 22 0 y 0", "small hashes cleared, undefined, reused");

# Values are copies: a tied value is fetched once, a later change of the
# source does not reach the hash.
{
    package Counter;
    sub TIESCALAR { my $v = 0; bless \$v }
    sub FETCH { ++${ $_[0] } }
    sub STORE {}
}
tie my $ticks, 'Counter';
my $copied = { t => $ticks, u => $ticks };
is("$copied->{t} $copied->{u}", "1 2", "tied values fetched once each");
my $source = 10;
my $copy = { s => $source };
$source = 11;
is($copy->{s}, 10, "the value is a copy");

# The odd-element warning names the constructor.
my @warnings;
local $SIG{__WARN__} = sub { push @warnings, $_[0] };
my $odd = { a => 1, "b" };
ok(@warnings == 1 && $warnings[0] =~ /^Odd number of elements in anonymous hash/, "odd number warns");
ok(exists $odd->{b} && !defined $odd->{b}, "the last key gets undef");

done_testing();
