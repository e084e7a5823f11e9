# A construct left open where the source file ends, with no line end after
# it: the error names the construct and the line it began on.
use Checks;
my @cases = (
    # the argument line of a format, ending inside a string
    [qq{format=\n\@\n"" "},    q{Can't find string terminator '"' anywhere before EOF at}, 3],
    # a match operator whose delimiter never comes, only spaces
    ['m      ',                'Search pattern not terminated at', 1],
    ["\$x = 1;\nm \t ",        'Search pattern not terminated at', 2],
    ['qq   ',                  q{Can't find string terminator}, 1],
);
my $file = ($ENV{TMPDIR} || '/tmp') . "/zarn_source_end_$$.zs";
plan(scalar @cases);
for my $case (@cases) {
    my ($code, $want, $line) = @$case;
    open my $fh, '>', $file or die "can't write $file: $!";
    print $fh $code;
    close $fh;
    do $file;
    my $err = $@;
    (my $shown = $code) =~ s/\n/\\n/g;
    ok(index($err, $want) == 0 && index($err, "$file line $line.") > 0, "unterminated at the end: $shown")
        or diag("got [" . substr($err, 0, 200) . "]");
}
unlink $file;
