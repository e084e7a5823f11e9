# The external glob, used when File::Glob cannot be loaded (here it counts
# as loaded without defining csh_glob), hands the pattern to sh and csh
# quoted: no character of it ends the quoting or runs a command.  Where
# /bin/csh exists the wildcards still expand and an escaped one is literal.
use Checks;
BEGIN { $INC{'File/Glob.zm'} = __FILE__ }

my $dir = "/tmp/glob-fallback-$$";
mkdir $dir or die "mkdir $dir: $!";
END { if (defined $dir) { unlink glob("$dir/*"); rmdir $dir } }
sub made { -e "$dir/made" }

# Patterns that would run "touch $dir/made" if pasted into either shell.
my @attacks = (
    "x'; touch $dir/made; '",
    "x'\\''; touch $dir/made; '",
    "x\\'; touch $dir/made; \\'",
    "\$(touch $dir/made)",
    "`touch $dir/made`",
    "x\ntouch $dir/made",
    "x; touch $dir/made",
    "x && touch $dir/made",
    "x | touch $dir/made",
    "\\; touch $dir/made",
    "x\\\\; touch $dir/made",
    "x'\"; touch $dir/made; \"'",
);
for my $pattern (@attacks) {
    my @names = CORE::glob($pattern);
    (my $shown = $pattern) =~ s/\n/\\n/g;
    ok(!made(), "the pattern <$shown> runs nothing");
    unlink "$dir/made";
}

SKIP: {
    last SKIP unless -x '/bin/csh';
    for my $name ('a*', 'abc', 'abd', "q'uote") { open my $fh, '>', "$dir/$name" or die; close $fh }
    my @got = map { substr($_, length($dir) + 1) } CORE::glob("$dir/ab*");
    ok("@got" eq 'abc abd', 'a wildcard expands');
    @got = map { substr($_, length($dir) + 1) } CORE::glob("$dir/a\\*");
    ok("@got" eq 'a*', 'an escaped wildcard is literal');
    @got = map { substr($_, length($dir) + 1) } CORE::glob("$dir/q'*");
    ok("@got" eq "q'uote", 'a quote in a pattern is literal');
}

done_testing();
