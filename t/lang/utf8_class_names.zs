# Class names written as UTF-8 text come back as the same characters:
# ref, a reference's string, blessed, __PACKAGE__ and caller give the
# name with its characters, while method calls, isa, inheritance and the
# method cache work as they do for any name.  A name written as bytes
# stays bytes, and a plain ASCII name carries no UTF-8 flag.
use strict;
use warnings;
use utf8;
use Checks;
use Scalar::Util qw(blessed);

package Ünï;
sub new { my $class = shift; return bless {@_}, $class }
sub hi { "hi from " . ref($_[0]) }
sub here { __PACKAGE__ }
sub calls_back { main::caller_package() }

package 漢字;
our @ISA = ("Ünï");

package Ünï::Ïnner;
sub new { bless [], shift }

package main;

sub caller_package { my @c = caller; return (scalar(caller), $c[0]) }
sub flagged { utf8::is_utf8($_[0]) ? 1 : 0 }

my $o = bless {}, "Ünï";
my $k = 漢字->new;
my $deep = Ünï::Ïnner->new;
my ($scalar_caller, $list_caller) = Ünï::calls_back();
my $plain = bless [], "Plain";
# A package that only a qualified variable name makes.
$Ünï::Vär::count = 1;
my $by_variable = bless {}, "Ünï::Vär";

# [what, got, expected]: names as characters (U+00DC n U+00EF, U+6F22 U+5B57).
my @names = (
    ["ref",                       ref($o),          "\x{dc}n\x{ef}"],
    ["length of ref",             length(ref $o),   3],
    ["ref is UTF-8",              flagged(ref $o),  1],
    ["blessed",                   blessed($o),      "\x{dc}n\x{ef}"],
    ["blessed is UTF-8",          flagged(blessed $o), 1],
    ["ref of a CJK class",        ref($k),          "\x{6f22}\x{5b57}"],
    ["length of the CJK ref",     length(ref $k),   2],
    ["blessed of the CJK class",  blessed($k),      "\x{6f22}\x{5b57}"],
    ["nested package",            ref($deep),       "\x{dc}n\x{ef}::\x{cf}nner"],
    ["length of nested",          length(ref $deep), 10],
    ["package made by a variable", ref($by_variable), "\x{dc}n\x{ef}::V\x{e4}r"],
    ["length of that package",    length(ref $by_variable), 8],
    ["__PACKAGE__",               Ünï::here(),      "\x{dc}n\x{ef}"],
    ["length of __PACKAGE__",     length(Ünï::here()), 3],
    ["scalar caller",             $scalar_caller,   "\x{dc}n\x{ef}"],
    ["list caller",               $list_caller,     "\x{dc}n\x{ef}"],
    ["length of caller",          length($list_caller), 3],
    ["ASCII ref",                 ref($plain),      "Plain"],
    ["ASCII ref has no UTF-8",    flagged(ref $plain), 0],
    ["ASCII blessed has no UTF-8", flagged(blessed $plain), 0],
    ["main __PACKAGE__ has no UTF-8", flagged(__PACKAGE__), 0],
    ["ASCII caller has no UTF-8", flagged((sub { scalar caller })->()), 0],
);
is($_->[1], $_->[2], $_->[0]) for @names;

# A reference's string: class "=" type "(0x" address ")".
my @strings = (
    ["object",        $o,     qr/^\x{dc}n\x{ef}=HASH\(0x[0-9a-f]+\)$/],
    ["CJK object",    $k,     qr/^\x{6f22}\x{5b57}=HASH\(0x[0-9a-f]+\)$/],
    ["nested object", $deep,  qr/^\x{dc}n\x{ef}::\x{cf}nner=ARRAY\(0x[0-9a-f]+\)$/],
    ["ASCII object",  $plain, qr/^Plain=ARRAY\(0x[0-9a-f]+\)$/],
);
for my $case (@strings) {
    my ($what, $ref, $pattern) = @$case;
    like("$ref", $pattern, "string of the $what");
}
is(length("$o") - length("=HASH(0x)") - length(sprintf "%x", 0 + $o), 3, "class part of the string is 3 characters");
is(flagged("$plain"), 0, "string of an ASCII object has no UTF-8");

# Lookups by these names behave as by any name.
ok($o->isa("Ünï"), "object isa its class");
ok($k->isa("Ünï"), "subclass isa its parent");
ok(漢字->isa("Ünï"), "class method isa");
ok(!$o->isa("漢字"), "parent is not the subclass");
ok(UNIVERSAL::isa($k, "漢字"), "UNIVERSAL::isa");
ok($o->can("hi"), "can on the object");
ok(漢字->can("new"), "can through inheritance");
is($k->hi, "hi from \x{6f22}\x{5b57}", "inherited method");
is(Ünï->new->hi, "hi from \x{dc}n\x{ef}", "class method call");
is(ref(ref($o)->new), "Ünï", "a class name read back calls methods");
is(ref(blessed($k)->new), "漢字", "blessed's name calls methods");
is(ref(bless({}, ref $o)), "Ünï", "blessing into a name read back");
{
    no warnings 'once';
    *Ünï::late = sub { "late" };
}
is($k->late, "late", "a method added to the parent reaches the subclass");
my %seen = (ref($o) => 1);
ok($seen{"Ünï"}, "ref's name is a hash key equal to the literal");

# Names written as bytes stay bytes: a Latin-1 escape and UTF-8 source
# bytes outside use utf8.
{
    no utf8;
    my $latin = bless {}, "B\xffte";
    is(ref($latin), "B\xffte", "Latin-1 byte name");
    is(length(ref $latin), 4, "length of the Latin-1 byte name");
    is(flagged(ref $latin), 0, "Latin-1 byte name has no UTF-8");
    my $raw = bless {}, "Ωmega";
    is(length(ref $raw), 6, "UTF-8 source bytes without use utf8 stay bytes");
    is(flagged(ref $raw), 0, "their name has no UTF-8");
    like("$raw", qr/^\xce\xa9mega=HASH\(0x[0-9a-f]+\)$/, "their string is the bytes");
}

done_testing();
