# Code interpolated in a string ends with the string: an unclosed block in
# it is reported as such, and the source's next lines are not read into it.
# Code that spans lines inside the string's own text still works.
use Checks;
my $file = ($ENV{TMPDIR} || '/tmp') . "/zarn_interp_end_$$.zs";
sub run_file {
    my ($text) = @_;
    open my $fh, '>', $file or die "can't write $file: $!";
    print $fh $text;
    close $fh;
    my @r = do $file;
    return ($@, @r);
}
my @failing = (
    qq{"\@{[""\@{"\n}}\n},
    qq{"\@{"\n}\n},
    qq{"\${"\n}\n1;\n},
    qq{\$_ = "a"; s/a/\@{[ 1 /\n]}/;\n},
);
my @working = (
    [qq{"\@{[ 1 +\n 2 ]}"\n},                     '3'],
    [qq{\$_ = "a"; s/a/\$x +\n1/e; \$_\n},         '1'],
    [qq{my \$h = {k => 5}; "<\${\\ \$h->{\n k }}>"\n}, '<5>'],
);
plan(@failing + @working);
for my $text (@failing) {
    my ($err) = run_file($text);
    (my $shown = $text) =~ s/\n/\\n/g;
    ok($err =~ /^Missing right curly or square bracket at \Q$file\E line 1, within string/ && $err !~ /panic/,
       "unclosed code in a string: $shown") or diag("got [$err]");
}
for my $case (@working) {
    my ($text, $want) = @$case;
    my ($err, $got) = run_file($text);
    (my $shown = $text) =~ s/\n/\\n/g;
    ok(!$err && $got eq $want, "code over lines in a string: $shown") or diag("got [$got] [$err]");
}
unlink $file;
