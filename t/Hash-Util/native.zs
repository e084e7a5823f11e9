# The native key walks and hv_store of Hash::Util.
use strict;
use Checks;
use Hash::Util qw(all_keys hidden_ref_keys legal_ref_keys hv_store);

print "1..19\n";
sub dies_like {
    my ($code, $pattern, $name) = @_;
    eval { $code->(); 1 } and return ok(0, "$name: no error");
    ok(scalar($@ =~ $pattern), $name) or print "# error: $@";
}

# A restricted hash with the allowed keys x, y and z where only x has a value.
my %r = (x => 1, y => 2, z => 3);
Internals::SvREADONLY(%r, 1);
delete $r{y};
delete $r{z};

my @keys = ('stale');
my @hidden = ('stale');
my $back = all_keys(%r, @keys, @hidden);
is(join(",", @keys), "x", "all_keys: keys with a value");
is(join(",", sort @hidden), "y,z", "all_keys: placeholder keys");
ok($back == \%r, "all_keys returns the hash reference");
is(join(",", sort(hidden_ref_keys(\%r))), "y,z", "hidden_ref_keys of a restricted hash");
is(join(",", sort(legal_ref_keys(\%r))), "x,y,z", "legal_ref_keys of a restricted hash");

# An ordinary hash has no placeholders.
my %plain = (a => 1, b => 2, c => undef);
my @none = hidden_ref_keys(\%plain);
is(scalar(@none), 0, "hidden_ref_keys of an ordinary hash");
is(join(",", sort(legal_ref_keys(\%plain))), join(",", sort keys %plain), "legal_ref_keys agrees with keys");
all_keys(%plain, @keys, @hidden);
is(join(",", sort @keys) . "|" . scalar(@hidden), "a,b,c|0", "all_keys of an ordinary hash");

# hv_store shares the value instead of copying it.
my %h;
my $v = "first";
ok(hv_store(%h, "k", $v), "hv_store returns true");
$v = "second";
is($h{k}, "second", "hv_store keeps the value itself");
$h{k} = "third";
is($v, "third", "the variable and the entry are one value");

# A restricted hash refuses keys it does not allow, and keeps the value unharmed.
my $kept = "value";
my $count = Internals::SvREFCNT($kept);
dies_like(sub { hv_store(%r, "w", $kept) }, qr/^Attempt to access disallowed key 'w' in a restricted hash/,
          "hv_store of a disallowed key");
is("$kept " . Internals::SvREFCNT($kept), "value $count", "the refused value keeps its value and count");
ok(hv_store(%r, "y", $kept) && $r{y} eq "value", "hv_store of an allowed key");

# Argument checks, in order and before anything changes.
my @a = (1);
my @b = (2);
dies_like(sub { &all_keys([], \@a, \@b) }, qr/^First argument to all_keys\(\) must be an HASH reference/, "all_keys first");
dies_like(sub { &all_keys({}, {}, \@b) }, qr/^Second argument to all_keys\(\) must be an ARRAY reference/, "all_keys second");
dies_like(sub { &all_keys({}, \@a, "x") }, qr/^Third argument to all_keys\(\) must be an ARRAY reference/, "all_keys third");
is("@a @b", "1 2", "the arrays are untouched after a refused call");

my @errors = (
    [sub { hidden_ref_keys([]) }, qr/^First argument to hidden_keys\(\) must be an HASH reference/],
    [sub { legal_ref_keys("x") }, qr/^First argument to legal_keys\(\) must be an HASH reference/],
    [sub { &hv_store([], 1, 2) }, qr/^First argument to hv_store\(\) must be a hash reference/],
    [sub { &all_keys({}, []) }, qr/^Usage: Hash::Util::all_keys\(hash, keys, placeholder\)/],
    [sub { hidden_ref_keys() }, qr/^Usage: Hash::Util::hidden_ref_keys\(hash\)/],
    [sub { legal_ref_keys({}, 1) }, qr/^Usage: Hash::Util::legal_ref_keys\(hash\)/],
    [sub { &hv_store({}, 1) }, qr/^Usage: Hash::Util::hv_store\(hvref, key, val\)/],
);
my @failed;
for my $case (@errors) {
    my ($code, $pattern) = @$case;
    push @failed, "$pattern: " . ($@ || "no error\n") unless !eval { $code->(); 1 } && $@ =~ $pattern;
}
ok(!@failed, "argument errors") or print map { "# $_" } @failed;
