# The re pragma: the natives of its module, its subpragmas, and the traced
# engine matching like the built-in one when it prints nothing.
use Checks;
print "1..13\n";

# A mismatched version is refused before the module is set up.
require VudoZizove;
eval { VudoZizove::bootstrap('re', '0.12') };
ok($@ =~ /^re object version 0\.11 does not match bootstrap parameter 0\.12 /, "version: $@");

use re qw(is_regexp regmust regname regnames regnames_count);

# regmust: the anchored and the floating must-substring, false for none.
my @regmust = (
    # pattern           anchored  floating
    [qr/abc.*xyz/,      'abc',    'xyz'],
    [qr/a|b/,           '',       ''],
    [qr/x\d+foo/,       'x',      'foo'],
);
for my $case (@regmust) {
    my ($rx, $anch, $float) = @$case;
    my @got = regmust($rx);
    ok(@got == 2 && $got[0] eq $anch && $got[1] eq $float, "regmust $rx: @got");
}
my @plain = regmust("abc");
ok(@plain == 1 && !defined $plain[0], "regmust of a plain string");

# The natives check their argument counts.
eval { re::install(1) };
ok($@ =~ /^Usage: re::install\(\) /, "install usage: $@");
eval { &re::regmust() };
ok($@ =~ /^Usage: re::regmust\(sv\) /, "regmust usage: $@");

# Code blocks in a pattern built at run time need use re 'eval'.
my $code = '(?{ 42 })';
eval { "x" =~ /x$code/ };
ok($@ =~ /^Eval-group not allowed at runtime, use re 'eval'/, "no eval: $@");
{
    use re 'eval';
    ok("x" =~ /x$code/ && $^R == 42, "use re 'eval'");
}

eval "use re 'bogus'; 1";
ok($@ =~ /^Unknown "re" subpragma 'bogus'/, "unknown subpragma: $@");

# Under use re 'debug' with every trace bit off, patterns compile and match
# as they do in the built-in engine, also when used outside the scope.
BEGIN { ${^RE_DEBUG_FLAGS} = 0 }
my ($traced_qr, @results);
{
    use re 'debug';
    $traced_qr = qr/(?<word>foo|bar)(\d+)/;
    push @results, join ',', "xbar42y" =~ /(?<w>foo|bar)(\d+)/;
    push @results, join ',', regnames();
    push @results, ("aaab" =~ /^(?:a|bc)+b$/ ? 1 : 0), ("ab" =~ /^(ab)+c/ ? 1 : 0);
}
ok("@results" eq "bar,42 w 1 0", "traced matches: @results");
ok(is_regexp($traced_qr) && "zfoo7" =~ $traced_qr && "$+{word}$2" eq "foo7", "traced qr outside");
ok("${^RE_DEBUG_FLAGS}" eq "0", "flags kept");
