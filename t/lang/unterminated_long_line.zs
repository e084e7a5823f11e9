# A construct left open at the end of a line, followed by a line longer than
# the lexer's buffer: reading that line moves the buffer, and the error must
# still name the construct and its first line.
use Checks;
my @cases = (
    ['$x =~ /a',        'Search pattern not terminated at'],
    ['$x =~ m?a',       'Search pattern not terminated or ternary operator parsed as search pattern at'],
    ['$x = ?a',         'Search pattern not terminated or ternary operator parsed as search pattern at'],
    ['qr{a',            'Search pattern not terminated at'],
    ['split /a',        'Search pattern not terminated at'],
    ['grep /a',         'Search pattern not terminated at'],
    ['s/a',             'Substitution pattern not terminated at'],
    ['s/a/b',           'Substitution replacement not terminated at'],
    ['tr/a',            'Transliteration pattern not terminated at'],
    ['$x = "abc',       q{Can't find string terminator '"' anywhere before EOF at}],
    ['print $x "abc',   q{Can't find string terminator '"' anywhere before EOF at}],
    ['qw(a',            q{Can't find string terminator ")" anywhere before EOF at}],
    ['sub f :foo(bar',  'Unterminated attribute parameter in attribute list at'],
);
my $file = ($ENV{TMPDIR} || '/tmp') . "/zarn_unterminated_$$.zs";
plan(scalar @cases);
for my $case (@cases) {
    my ($code, $want) = @$case;
    open my $fh, '>', $file or die "can't write $file: $!";
    print $fh "$code\n", "x" x 10000, "\n", "y" x 20000, "\n";
    close $fh;
    do $file;
    my $err = $@;
    ok(index($err, "$want $file line 1") == 0, "$code, then a long line")
        or diag("got [" . substr($err, 0, 200) . "]");
}
unlink $file;
