# Warning categories: lexical scope, no warnings, selective enabling,
# warnings::enabled and the __WARN__ hook.
use Checks;
my @w;
BEGIN { $SIG{__WARN__} = sub { push @w, $_[0] } }
sub take { my @t = @w; @w = (); join '', @t }
my ($got, $at);

# compile-time warnings arrive before the program runs
$got = take();
ok($got eq "Scalar value \@l[0] better written as \$l[0] at categories.zs line 53.\n", "compile time: $got");
{
    use warnings;
    my $u;
    my $s = "a" . $u; $at = __LINE__;
    $got = take();
    ok($got eq "Use of uninitialized value \$u in concatenation (.) or string at categories.zs line $at.\n", "uninitialized: $got");
    my $num = "3abc" + 1; $at = __LINE__;
    $got = take();
    ok($got eq "Argument \"3abc\" isn't numeric in addition (+) at categories.zs line $at.\n", "numeric: $got");
    { no warnings; my $x = "zz" + 0; my $y = "" . $u; }
    ok(take() eq '', 'no warnings turns all off');
}
{
    no warnings;
    use warnings 'numeric';
    my $u;
    my $s = "a" . $u;
    my $x = "q" + 0; $at = __LINE__;
    $got = take();
    ok($got eq "Argument \"q\" isn't numeric in addition (+) at categories.zs line $at.\n", "only numeric enabled: $got");
}
{
    my $u;
    my $s = "a" . $u;
    ok(take() eq '', 'off by default without -w');
}
{
    use warnings qw(uninitialized numeric);
    no warnings 'uninitialized';
    my $u;
    my $s = "a" . $u;
    my $x = "r" + 0; $at = __LINE__;
    $got = take();
    ok($got eq "Argument \"r\" isn't numeric in addition (+) at categories.zs line $at.\n", "one of two turned off: $got");
}
{
    use warnings;
    my %h = (1); $at = __LINE__;
    $got = take();
    ok($got eq "Odd number of elements in hash assignment at categories.zs line $at.\n", "misc: $got");
    my @l = (1, 2);
    my $s = @l[0];
}
# warnings::enabled answers for the caller's scope
package Checker;
sub probe { warnings::enabled() ? 'on' : 'off' }
package main;
{ use warnings; ok(Checker::probe() eq 'on', 'enabled for the caller'); }
{ no warnings; ok(Checker::probe() eq 'off', 'disabled for the caller'); }
# warn itself is not subject to categories
{ no warnings; warn "plain\n"; ok(take() eq "plain\n", 'warn always reports'); }
warn "no newline"; $at = __LINE__;
ok(take() eq "no newline at categories.zs line $at.\n", 'location appended');
done_testing();
