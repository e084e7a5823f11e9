# Warning categories: lexical scope, no warnings, selective enabling,
# warnings::enabled and the __WARN__ hook.
my @w;
BEGIN { $SIG{__WARN__} = sub { push @w, $_[0] } }
sub take { my @t = @w; @w = (); join '', @t }
my $n = 0;
sub check { die "check() takes a result and a name, line " . (caller)[2] . "\n" unless @_ == 2; my ($ok, $what) = @_; $n++; print $ok ? "ok $n\n" : "not ok $n # $what\n" }
my ($got, $at);

# compile-time warnings arrive before the program runs
$got = take();
check($got eq "Scalar value \@l[0] better written as \$l[0] at categories.zs line 54.\n", "compile time: $got");
{
    use warnings;
    my $u;
    my $s = "a" . $u; $at = __LINE__;
    $got = take();
    check($got eq "Use of uninitialized value \$u in concatenation (.) or string at categories.zs line $at.\n", "uninitialized: $got");
    my $num = "3abc" + 1; $at = __LINE__;
    $got = take();
    check($got eq "Argument \"3abc\" isn't numeric in addition (+) at categories.zs line $at.\n", "numeric: $got");
    { no warnings; my $x = "zz" + 0; my $y = "" . $u; }
    check(take() eq '', 'no warnings turns all off');
}
{
    no warnings;
    use warnings 'numeric';
    my $u;
    my $s = "a" . $u;
    my $x = "q" + 0; $at = __LINE__;
    $got = take();
    check($got eq "Argument \"q\" isn't numeric in addition (+) at categories.zs line $at.\n", "only numeric enabled: $got");
}
{
    my $u;
    my $s = "a" . $u;
    check(take() eq '', 'off by default without -w');
}
{
    use warnings qw(uninitialized numeric);
    no warnings 'uninitialized';
    my $u;
    my $s = "a" . $u;
    my $x = "r" + 0; $at = __LINE__;
    $got = take();
    check($got eq "Argument \"r\" isn't numeric in addition (+) at categories.zs line $at.\n", "one of two turned off: $got");
}
{
    use warnings;
    my %h = (1); $at = __LINE__;
    $got = take();
    check($got eq "Odd number of elements in hash assignment at categories.zs line $at.\n", "misc: $got");
    my @l = (1, 2);
    my $s = @l[0];
}
# warnings::enabled answers for the caller's scope
package Checker;
sub probe { warnings::enabled() ? 'on' : 'off' }
package main;
{ use warnings; check(Checker::probe() eq 'on', 'enabled for the caller'); }
{ no warnings; check(Checker::probe() eq 'off', 'disabled for the caller'); }
# warn itself is not subject to categories
{ no warnings; warn "plain\n"; check(take() eq "plain\n", 'warn always reports'); }
warn "no newline"; $at = __LINE__;
check(take() eq "no newline at categories.zs line $at.\n", 'location appended');
print "1..$n\n";
