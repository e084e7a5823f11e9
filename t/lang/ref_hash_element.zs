# `$r->{KEY}` through a lexical reference and `$_[0]{KEY}` through a sub's
# argument, read and assigned: present and missing keys, an undef variable
# made a hash reference, the errors for what is not a hash reference and
# for a string under strict refs, tied hashes (FETCH and STORE counts),
# restricted hashes, local, exists and delete, overloaded hash
# dereference, the uninitialized-value warning, and a variable that changes
# kind from one pass to the next.
use strict;
use warnings;
use Checks;
use Hash::Util qw(lock_keys);
plan(21);

my $r = { a => 1, u => undef };
ok($r->{a} == 1 && !defined $r->{u}, "present keys");
ok(!defined $r->{none} && !exists $r->{none}, "a missing key reads undef and creates nothing");
$r->{b} = 2;
$r->{a} = 10;
is(join(",", map { "$_=" . ($r->{$_} // "undef") } sort keys %$r), "a=10,b=2,u=undef", "assignments create and replace");

# Through the first argument of a sub, as accessors use it.
sub name_of { return $_[0]{name} }
sub set_name { $_[0]{name} = $_[1]; return }
my $obj = bless { name => "n" }, 'Plain';
set_name($obj, "m");
ok(name_of($obj) eq "m" && !defined name_of({}), "\$_[0]{KEY} read and assigned");
ok(!eval { name_of([1]); 1 } && $@ =~ /^Not a HASH reference/, "\$_[0] not a hash reference") or diag($@);
{
    my $u;
    set_name($u, "x");
    ok(ref $u eq "HASH" && $u->{name} eq "x", "\$_[0]{KEY} assigned through an undef argument");
}

# A tied scalar argument holding the reference: one FETCH for each
# dereference, read or assigned.
{
    package CountedScalar;
    our $fetches = 0;
    sub TIESCALAR { bless { v => $_[1] }, $_[0] }
    sub FETCH { $fetches++; $_[0]{v} }
    sub STORE { $_[0]{v} = $_[1] }
}
{
    tie my $ts, 'CountedScalar', { name => "t" };
    my $first = name_of($ts);
    my $after_read = $CountedScalar::fetches;
    set_name($ts, "u");
    ok($first eq "t" && $after_read == 1 && name_of($ts) eq "u" && $CountedScalar::fetches == 3,
       "\$_[0]{KEY} through a tied scalar") or diag("$first $after_read $CountedScalar::fetches");
}

# An undef variable becomes a hash reference, read or assigned.
{
    my ($u, $v);
    my $x = $u->{k};
    $v->{k} = 5;
    ok(ref $u eq "HASH" && !%$u && !defined $x, "an undef variable read becomes an empty hash's reference");
    ok(ref $v eq "HASH" && $v->{k} == 5, "an undef variable assigned becomes a hash reference");
}

# What is not a hash reference.
{
    my $a = [1];
    ok(!eval { my $x = $a->{k}; 1 } && $@ =~ /^Not a HASH reference/, "read through an array reference") or diag($@);
    ok(!eval { $a->{k} = 1; 1 } && $@ =~ /^Not a HASH reference/, "assignment through an array reference") or diag($@);
    my $s = "name";
    ok(!eval { my $x = $s->{k}; 1 } && $@ =~ /^Can't use string \("name"\) as a HASH ref while "strict refs" in use/,
       "a string under strict refs") or diag($@);
}

# A tied hash behind the reference: one FETCH per read, one STORE and no
# FETCH per assignment.
{
    package Counted;
    our ($fetches, $stores) = (0, 0);
    sub TIEHASH { bless {}, $_[0] }
    sub FETCH { $fetches++; return "v$_[1]" }
    sub STORE { $stores++; $_[0]{$_[1]} = $_[2] }
    sub EXISTS { exists $_[0]{$_[1]} }
    sub DELETE { delete $_[0]{$_[1]} }
}
{
    tie my %t, 'Counted';
    my $tr = \%t;
    my $got = $tr->{k};
    $tr->{k} = 3;
    ok($got eq "vk" && $Counted::fetches == 1 && $Counted::stores == 1, "tied hash: one FETCH, one STORE")
        or diag("$got $Counted::fetches $Counted::stores");
}

# A restricted hash refuses a key it does not allow, read or assigned.
{
    my %lk = (ok => 1);
    lock_keys(%lk);
    my $lr = \%lk;
    ok($lr->{ok} == 1, "restricted hash: an allowed key");
    ok(!eval { $lr->{no} = 1; 1 } && $@ =~ /^Attempt to access disallowed key 'no' in a restricted hash/,
       "restricted hash: a disallowed key assigned") or diag($@);
    ok(!eval { my $x = $lr->{no}; 1 } && $@ =~ /^Attempt to access disallowed key 'no' in a restricted hash/,
       "restricted hash: a disallowed key read") or diag($@);
}

# local, exists and delete through the reference.
{
    my $h = { k => "old" };
    sub peek { return $_[0]{k} // "gone" }
    {
        local $h->{k} = "new";
        local $h->{fresh} = 1;
        ok(peek($h) eq "new" && $h->{fresh} == 1, "local through the reference");
    }
    ok($h->{k} eq "old" && !exists $h->{fresh}, "local restored, a new key removed");
    ok(exists $h->{k} && delete($h->{k}) eq "old" && !exists $h->{k} && peek($h) eq "gone", "exists and delete");
}

# Overloaded hash dereference gives its hash.
{
    package Wrapped;
    use overload '%{}' => sub { $_[0]->() }, fallback => 1;
}
{
    my %inner = (k => "inner");
    my $w = bless sub { \%inner }, 'Wrapped';
    $w->{n} = 2;
    ok($w->{k} eq "inner" && $inner{n} == 2, "overloaded hash dereference");
}

# A missing element in arithmetic warns once, without a name for an
# element behind a reference; the variable changes kind between passes.
{
    my @warned;
    local $SIG{__WARN__} = sub { push @warned, $_[0] };
    my $h = { w => 2 };
    my $x = $h->{w} * $h->{none};
    my @seen;
    for my $item ({ k => 1 }, [1], { k => 3 }) { my $v = $item; push @seen, eval { $v->{k} } // "err" }
    ok($x == 0 && @warned == 1 && $warned[0] =~ /^Use of uninitialized value in multiplication \(\*\) at /
       && "@seen" eq "1 err 3", "the warning, and each pass reads its own reference") or diag("@warned @seen");
}
