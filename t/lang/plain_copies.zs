# Copies between integers, references and undef, the release of values
# that hold nothing, and anonymous arrays built from such values: each copy
# is a value of its own and every referent lives exactly as long as its
# last strong reference.
use Checks;
use Scalar::Util qw(weaken isweak);
print "1..16\n";

my @destroyed;
{ package Tracked; sub DESTROY { push @destroyed, $_[0]{name} } }
sub tracked { bless { name => $_[0] }, 'Tracked' }

# Integers: into undef, over an integer, over a string; the copy keeps the
# sign and the unsigned range and does not follow its source.
{
    my @cases = ([5, '5'], [-7, '-7'], [18446744073709551615, '18446744073709551615'],
                 [-9223372036854775808, '-9223372036854775808'], [0, '0']);
    my $all = 1;
    for my $c (@cases) {
        my $src = $c->[0];
        my $fresh;
        $fresh = $src;
        my $over = 42;
        $over = $src;
        my $str = "text";
        $str = $src;
        $src = 1 if $src != 1;
        $all = 0 unless "$fresh" eq $c->[1] && "$over" eq $c->[1] && "$str" eq $c->[1];
    }
    ok($all, 'integer copies');
}

# undef over an integer and over a reference.
{
    my $u;
    my $i = 3;
    $i = $u;
    my $r = tracked('undef-over-ref');
    $r = $u;
    ok(!defined $i && !defined $r && "@destroyed" eq 'undef-over-ref', 'undef copies');
    @destroyed = ();
}

# A reference copied is counted once more; the referent goes with the last.
{
    my $a = tracked('shared');
    my $b;
    $b = $a;
    undef $a;
    ok(!@destroyed && $b->{name} eq 'shared', 'copied reference keeps the referent');
    undef $b;
    ok("@destroyed" eq 'shared', 'last copy releases it');
    @destroyed = ();
}

# A reference over a reference drops the old referent at once; a number
# over a reference too.
{
    my $r = tracked('first');
    my $s = tracked('second');
    $r = $s;
    ok("@destroyed" eq 'first' && $r->{name} eq 'second', 'reference over reference');
    $r = 5;
    ok("@destroyed" eq 'first' && $r == 5, 'number over a shared reference');
    undef $s;
    ok("@destroyed" eq 'first second', 'then the last one');
    @destroyed = ();
}

# The copy of a weak reference is a strong one.
{
    my $obj = tracked('weak');
    my $w = $obj;
    weaken($w);
    my $c = $w;
    ok(isweak($w) && !isweak($c), 'copy of a weak reference is strong');
    undef $obj;
    ok(!@destroyed && defined $w, 'the strong copy keeps the referent');
    undef $c;
    ok("@destroyed" eq 'weak' && !defined $w, 'weak reference cleared with the referent');
    @destroyed = ();
}

# A read-only destination refuses every copy.
{
    my @errors;
    for my $src (7, \1, undef) {
        eval { for (1) { $_ = $src } };
        push @errors, $@ =~ /^Modification of a read-only value attempted/ ? 1 : 0;
    }
    ok("@errors" eq '1 1 1', 'read-only destination');
}

# Self reference and self assignment.
{
    my $x;
    $x = \$x;
    my $ok = ref $x eq 'REF' && $$x == $x;
    $x = $x;
    $ok &&= ref $x eq 'REF';
    undef $x;
    ok($ok, 'self reference');
}

# Anonymous arrays: each element a copy of its own, undef elements
# distinct, the same source twice giving two values.
{
    my $v = 1;
    my $pair = [$v, $v];
    $pair->[0]++;
    my $empty = [undef, undef];
    $empty->[0] = 'x';
    ok("$v @$pair" eq '1 2 1' && $empty->[0] eq 'x' && !defined $empty->[1], 'anonymous array elements');
}

# An element whose fetch dies leaves no half-built array behind; the next
# one is whole.
{
    { package DiesOnFetch; sub TIESCALAR { bless {}, shift } sub FETCH { die "fetch\n" } }
    tie my $bad, 'DiesOnFetch';
    my $got = eval { [1, 2, $bad, 4] };
    my $err = $@;
    my $next = [1, tracked('element'), 3];
    ok(!defined $got && $err eq "fetch\n" && @$next == 3, 'element fetch that dies');
    undef $next;
    ok("@destroyed" eq 'element', 'element released with its array');
    @destroyed = ();
}

# A deep chain of arrays is released without running out of stack.
{
    my $d;
    $d = [$d, tracked("link$_")] for 1 .. 50_000;
    undef $d;
    my %seen = map { ($_ => 1) } @destroyed;
    ok(@destroyed == 50_000 && keys %seen == 50_000 && $destroyed[0] eq 'link50000', 'deep chain released');
    @destroyed = ();
}
