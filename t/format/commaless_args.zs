# Format argument lines without commas: a string is lexed again after the
# comma the lexer supplies, except one that needed more lines of the file,
# whose first line is gone by then (a syntax error, never text from
# elsewhere in the buffer).
use strict;
use Checks;

my $file = "/tmp/commaless_args.$$.zs";
END { unlink $file if defined $file }
sub run_source {
    my ($source) = @_;
    open my $fh, '>', $file or die "$file: $!";
    print $fh $source;
    close $fh;
    return scalar `$^X $file 2>&1`;
}

my $out = run_source(qq{format STDOUT =\n\@<< \@<<\n"a" "b"\n.\nwrite;\n});
ok($out =~ /^Use of comma-less variable list is deprecated at \S+ line 3\.\na   b\s*$/, "one line: $out");

$out = run_source(qq{format STDOUT =\n\@<< \@<<\n"a" "b\nc"\n.\nwrite;\n});
ok($out =~ /^syntax error at \S+ line 4, near "c""\n/ && $out !~ /panic|Out of memory/, "two lines: $out");

$out = run_source(qq{format=\n\@\n"""\n"});
ok($out =~ /syntax error/ && $out !~ /panic|Out of memory/, "a string ending at the end of the file: $out");
done_testing();
