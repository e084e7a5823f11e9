# The values of anonymous hashes and of copies: each value is a copy of its
# item exactly as a scalar assignment makes one (the same flags, numbers,
# strings and count), independent of its source, read once from a tied or
# magical item; elements read back by constant keys, also where a
# restricted hash keeps a deleted key's place; and values released with the
# hash, their destructors run, entries a destructor adds freed as well.
use strict;
use warnings;
use B;
use Checks;

# The type, the OK flags, UTF8 and IVisUV of a value (not where it lives);
# its reference count (one more here, for the reference taken).
sub flags { B::svref_2object(\$_[0])->FLAGS & 0xA000FFFF }
sub count { B::svref_2object(\$_[0])->REFCNT }
# A scalar assigned from the argument, new for each call (the reference
# returned keeps it, so the next call's is made afresh).
sub assigned { my $copy = $_[0]; \$copy }

our $dual = "12";
{ no warnings; my $n = $dual + 0; }
our $partly = "3abc";
{ no warnings; my $n = $partly + 0; }
our $float_string = "2.5";
{ my $n = $float_string * 1; }
use constant WORD => "constant";
use constant NUMBER => 42;
my $long = "a string longer than a few words, to be copied whole";

# Each item against a scalar assigned from the same item.
my @items = (
    [int => 7], [negative => -7], [big => 2**40], [unsigned => 18446744073709551615],
    [float => 1.5], [tiny => 1e-300], [short => "x"], [empty => ""], [long => $long],
    [wide => "\x{263a}\x{100}"], [undef => undef], [dual => $dual], [partly => $partly],
    [float_string => $float_string], [word => WORD], [number => NUMBER], [ref => [1]],
    [true => !0], [false => !1],
);
for my $item (@items) {
    my $name = $item->[0];
    my $h = { $name => $item->[1] };
    my $assigned = ${ assigned($item->[1]) };
    is(flags($h->{$name}), flags(${ assigned($item->[1]) }), "$name: the same flags as an assigned copy");
    is(count($h->{$name}), count($assigned), "$name: the hash holds the only count");
    no warnings;
    is($h->{$name} . "", $assigned . "", "$name: the same string");
    is($h->{$name} + 0, $assigned + 0, "$name: the same number") unless ref $item->[1];
}
# Literal items, copied straight from the program's constants.
my @literal = (
    [{ v => 7 }, assigned(7)], [{ v => -7 }, assigned(-7)], [{ v => 1.5 }, assigned(1.5)],
    [{ v => "x" }, assigned("x")], [{ v => "\x{263a}" }, assigned("\x{263a}")], [{ v => WORD }, assigned(WORD)],
    [{ v => NUMBER }, assigned(NUMBER)], [{ v => undef }, assigned(undef)],
);
for my $i (0 .. $#literal) {
    my ($h, $want) = @{ $literal[$i] };
    is(flags($h->{v}), flags($$want), "literal $i: the same flags as an assigned copy");
    is($h->{v}, $$want, "literal $i: the same value");
}
is({ u => 18446744073709551615 }->{u}, "18446744073709551615", "the largest unsigned integer stays unsigned");
is({ f => 2**40 }->{f}, "1099511627776", "a power of two stays whole");
is(length({ w => "\x{263a}\x{100}" }->{w}), 2, "a wide string stays two characters");
is(ord({ w => "\x{263a}" }->{w}), 9786, "its first character");

# The copies are the hash's own: a change of either side stays there.
{
    my ($i, $n, $s) = (1, 2.5, "abc");
    my $h = { i => $i, n => $n, s => $s, w => WORD };
    ($i, $n, $s) = (10, 20.5, "xyz");
    is(join(",", @$h{qw(i n s)}), "1,2.5,abc", "changed sources leave the copies");
    $h->{s} .= "def";
    $h->{w} .= "!";
    is($s, "xyz", "a changed copy leaves its source");
    is($h->{w}, "constant!", "the copy of a constant can change");
    is(WORD, "constant", "and the constant does not");
}

# A tied or magical item is read once, for its value at the time.
{
    package Counted;
    our $fetches = 0;
    sub TIESCALAR { my $v = $_[1]; bless \$v }
    sub FETCH { ++$fetches; ${ $_[0] } }
    sub STORE { ${ $_[0] } = $_[1] }
}
{
    tie my $t, "Counted", "tied value";
    my $h = { t => $t };
    is($Counted::fetches, 1, "the tied item is fetched once");
    is($h->{t}, "tied value", "the copy has the fetched value");
    ok(!tied($h->{t}), "the copy is no tied value");
    "abc" =~ /(b)/;
    my $m = { m => $1 };
    "xyz" =~ /(z)/;
    is($m->{m}, "b", "a capture is copied as it was");
}

# Elements by constant keys: a restricted hash's deleted key reads as
# undef, a wide key is found by its byte form.
{
    use Hash::Util qw(lock_keys unlock_keys);
    my %h = (a => 1, b => 2, "\xe9" => 3);
    lock_keys(%h);
    delete $h{a};
    ok(!defined $h{a}, "a deleted key of a restricted hash reads as undef");
    ok(!exists $h{a}, "and does not exist");
    is($h{b}, 2, "another key still reads");
    unlock_keys(%h);
    is($h{"\x{e9}"}, 3, "a byte key is found by the same character");
    my $wide = { "\x{100}" => "w" };
    is($wide->{"\x{100}"}, "w", "a wide key is found");
    ok(!defined $wide->{"\xc4\x80"}, "its encoded bytes are another key");
}

# Values go with the hash's last reference; duplicate keys release the
# value they replace at once.
{
    package Noted;
    our @log;
    sub new { bless { name => $_[1] } }
    sub DESTROY { push @log, $_[0]{name} }
}
{
    my $h = { a => Noted->new("first"), a => Noted->new("second") };
    is(join(",", @Noted::log), "first", "a replaced duplicate goes while the hash is built");
    @Noted::log = ();
    my @all = map { { n => Noted->new("v$_") } } 1 .. 3;
    undef $h;
    is(join(",", @Noted::log), "second", "the last value goes with its hash");
    @Noted::log = ();
    @all = ();
    is(join(",", sort @Noted::log), "v1,v2,v3", "each hash of a list takes its value along");
}

# A destructor that adds entries to the hash being emptied: they go too.
{
    package Refill;
    our $runs = 0;
    sub DESTROY { ++$runs; $main::refilled{"added$runs"} = 1 if $runs < 3 }
}
our %refilled = (a => bless({}, "Refill"));
%refilled = ();
is($Refill::runs, 1, "the destructor ran once");
is(join(",", sort keys %refilled), "", "the entries it added were freed as well");

done_testing();
