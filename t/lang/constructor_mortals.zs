# Anonymous arrays and hashes, push and scalar assignment built from values
# that die with the statement (call results, string operators): each
# element is a value of its own, and a value that something else still
# holds or sees (a variable, an alias through @_, foreach or map, a magic or
# read-only value) is copied, never taken away from its holder.
use Checks;
use Scalar::Util qw(weaken);
print "1..16\n";

my @destroyed;
{ package Tracked; sub DESTROY { push @destroyed, $_[0]{name} } }
sub tracked { bless { name => $_[0] }, 'Tracked' }
sub text { my $v = shift; return $v . "-t" }
sub pair { return (text($_[0]), text($_[1])) }

# Fresh values become elements; changing one changes nothing else.
{
    my $r = [text("a"), pair("b", "c"), 5, undef];
    $r->[0] .= "!";
    my $h = { k => text("k"), l => (pair("x", "y"))[1] };
    $h->{k} .= "?";
    my @p;
    push @p, text("p"), pair("q", "r");
    $p[1] = "Q";
    ok("@$r[0..3]" eq "a-t! b-t c-t 5" && !defined $r->[4] && @$r == 5, "anonymous array of call results");
    ok("$h->{k} $h->{l}" eq "k-t? y-t", "anonymous hash of call results");
    ok("@p" eq "p-t Q r-t", "push of call results");
}

# One fresh value given twice by a list slice: two elements, two values.
{
    my $r = [(pair("s", "t"))[0, 0]];
    $r->[0] = "changed";
    my @q;
    push @q, (pair("u", "v"))[1, 1];
    $q[1] .= "+";
    my $h = { 'a', (pair("h", "i"))[0, 0], 'b' };
    ok("@$r" eq "changed s-t", "slice repeating a fresh value in []");
    ok(join(",", map { "$_=$h->{$_}" } sort keys %$h) eq "a=h-t,h-t=b", "a fresh value as value, then as key");
    ok("@q" eq "v-t v-t+", "slice repeating a fresh value in push");
}

# Values seen through an alias stay with their holder.
{
    my @seen;
    sub keep_args { my $r = [@_]; my %h = (a => $_[0]); my $h = {a => $_[0]}; push my @x, $_[0];
                    $_[0] .= "*"; push @seen, "$r->[0] $h->{a} $x[0] $_[0]" }
    keep_args(text("w"));
    ok($seen[0] eq "w-t w-t w-t w-t*", "argument aliased by \@_");
    my @out;
    for my $v (pair("f", "g")) { my $r = [$v]; push my @x, $v; $v .= "#"; push @out, "$r->[0]/$x[0]/$v" }
    ok("@out" eq "f-t/f-t/f-t# g-t/g-t/g-t#", "foreach alias");
    my @m = map { my $r = [$_]; $_ .= "%"; "$r->[0]/$_" } pair("m", "n");
    ok("@m" eq "m-t/m-t% n-t/n-t%", "map alias");
}

# A variable, a constant and a magic value are copied.
{
    my $var = "var";
    my $r = [$var, "const"];
    $r->[0] .= "1";
    "abc" =~ /(b)/;
    my $m = [$1];
    "xyz" =~ /(y)/;
    ok("$var $r->[0] $r->[1] $m->[0] $1" eq "var var1 const b y", "variable, constant and capture copied");
    my $e = eval { for my $c ("lit") { my $x = [$c]; $x->[0] = "w"; } 1 };
    ok($e, "element built from a read-only constant is writable");
}

# References: the referent lives as long as the element; a weak reference
# given to a constructor gives a strong element.
{
    @destroyed = ();
    my $r = [tracked("one"), { t => tracked("two") }];
    ok(!@destroyed, "objects kept by the new containers");
    undef $r;
    ok("@destroyed" eq "one two" || "@destroyed" eq "two one", "objects go with their container");
    @destroyed = ();
    my $obj = tracked("weak");
    my $w = $obj;
    weaken($w);
    my $strong = [$w];
    undef $obj;
    ok(!@destroyed && ref $strong->[0] eq 'Tracked', "element from a weak reference is strong");
}

# A long string repeat assigned to a scalar, each time afresh.
{
    my @lens;
    for my $k (1 .. 3) {
        my $d = 'ab' x (200_000 * $k);
        my $e = $d;
        push @lens, length($d) . ":" . length($e) . ":" . substr($d, -3);
    }
    my $again = 'xy' x 300_000;
    ok("@lens" eq "400000:400000:bab 800000:800000:bab 1200000:1200000:bab" && length($again) == 600000,
       "long repeat results assigned");
    { package Keep; sub TIESCALAR { my $v; bless \$v } sub FETCH { ${$_[0]} } sub STORE { ${$_[0]} = $_[1] } }
    tie my $tied, 'Keep';
    my @seen;
    for my $k (1, 2) { $tied = 'cd' x (150_000 * $k); my $plain = 'cd' x (150_000 * $k); push @seen, length($tied) + length($plain) }
    ok("@seen" eq "600000 1200000", "long repeat into a tied scalar and a plain one");
}
