# Each item of a map runs in a scope of its own: what the block saves
# (the last match, a local value) is put back before the next item and
# after the last, and the items and their copies stay independent.
use Checks;
use B;

sub flags { B::svref_2object(\$_[0])->FLAGS & 0xff00 }
use constant { IOK => 0x100, NOK => 0x200, POK => 0x400, PIOK => 0x1000, PNOK => 0x2000, PPOK => 0x4000 };

# A match in the block: each item sees its own, and after the map the
# match from before it is back.
{
    "abc" =~ /(b)/;
    my @r = map { /(\d)/ ? $1 : "n" } qw(a1 b2 c x9);
    is("@r", "1 2 n 9", "match in each item");
    is($1, "b", "match before the map is back after it");
    my @s = map { "z$_" =~ /(z.)/; $1 } 1 .. 3;
    is("@s", "z1 z2 z3", "match in every item");
    is($1, "b", "and back again");
}

# A local in the block goes back after each item.
{
    our $x = "o";
    my @r = map { local $x = $x . $_; $x } 1 .. 3;
    is("@r", "o1 o2 o3", "local restored between items");
    is($x, "o", "local restored after the map");
    my @m = map { local $x = $_; ($x) x 2 } qw(p q);
    is("@m", "p p q q", "two results per item under a local");
}

# Lexicals of the block, nested maps, and an item list that is a copy.
{
    my @r = map { my $y = $_ * 2; $y + 1 } 1 .. 4;
    is("@r", "3 5 7 9", "lexical in the block");
    my @n = map { my $o = $_; map { "$o$_" } qw(a b) } 1 .. 2;
    is("@n", "1a 1b 2a 2b", "nested map");
    my @src = (1, 2, 3);
    $_ *= 10 for map { $_ } @src;
    is("@src", "1 2 3", "the results are copies");
    my @alias = (1, 2, 3);
    map { $_ += 1 } @alias;
    is("@alias", "2 3 4", "\$_ is the item itself");
}

# A die inside an item leaves the map's scopes behind; a later map runs
# as usual.
{
    "key" =~ /(e)/;
    my @r = eval { map { die "stop\n" if $_ == 2; $_ } 1 .. 3 };
    is($@, "stop\n", "die inside an item");
    my @s = map { /(\w)/; $1 } qw(p q);
    is("@s", "p q", "a later map");
    is($1, "e", "match before both maps");
}

# Hashes built by map: each value its own copy with an ordinary copy's
# flags, the constants untouched.
{
    my @h = map { { a => $_, b => $_ + 1, c => 'x', d => 1.5 } } 1 .. 3;
    is(flags($h[1]{d}), NOK | PNOK, "float copy flags");
    is(flags($h[1]{c}), POK | PPOK, "string copy flags");
    is(flags($h[1]{a}), IOK | PIOK, "integer copy flags");
    $h[0]{c} .= "y";
    $h[0]{d} += 1;
    is(join(",", map { "$_->{a}/$_->{b}/$_->{c}/$_->{d}" } @h), "1/2/xy/2.5,2/3/x/1.5,3/4/x/1.5", "values");
    my $t = 0;
    $t += $_->{b} for @h;
    is($t, 9, "sum");
}
done_testing();
