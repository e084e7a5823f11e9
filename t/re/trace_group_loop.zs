# A loop over a group of one character that a recursion also enters: the
# traced engine turns the loop into a CURLYN and points the recursion at it,
# as the built-in engine does.  Both engines must agree on every subject.
use Checks;
my $builtin = qr/^(x)*?(?1)$/;
my $traced;
{
    use re 'debug';
    BEGIN { ${^RE_DEBUG_FLAGS} = 0 }
    $traced = qr/^(x)*?(?1)$/;
}
my @subjects = ("", "x", "xx", "xxx", "y", "xy", "yx");
plan(scalar @subjects);
for my $s (@subjects) {
    my $want = $s =~ /^x+$/ ? 1 : 0;
    my $got_builtin = $s =~ $builtin ? 1 : 0;
    my $got_traced = $s =~ $traced ? 1 : 0;
    ok($got_builtin == $want && $got_traced == $want, "both engines on '$s'")
        or diag("built-in $got_builtin, traced $got_traced, want $want");
}
