# -S looks the script up along PATH and runs the file it found.
use Checks;

my $dir = "/tmp/zarn-search-path-$$";
mkdir $dir or die "$dir: $!";
sub put_script {
    my ($name, $text, $perm) = @_;
    open(my $fh, '>', "$dir/$name") or die "$dir/$name: $!";
    print $fh $text;
    close $fh;
    chmod $perm, "$dir/$name" or die "chmod: $!";
}
put_script('found_here', "print \"ran \$0 with \@ARGV\\n\";\n", 0755);
put_script('not_runnable', "print \"should not run\\n\";\n", 0644);

local $ENV{PATH} = "$dir:$ENV{PATH}";
# [switches and script, expected output (standard error folded in)]
my @cases = (
    ['-S found_here a b', "ran $dir/found_here with a b\n"],
    ['-S nowhere_zarn_script', "Can't find nowhere_zarn_script on PATH.\n"],
    ['-S not_runnable', "Can't execute $dir/not_runnable.\n"],
    ["-S $dir/found_here c", "ran $dir/found_here with c\n"],
);
for my $c (@cases) {
    my ($args, $want) = @$c;
    my $got = `$^X $args 2>&1`;
    ok($got eq $want, "zarn $args: got '$got'");
}
unlink "$dir/found_here", "$dir/not_runnable";
rmdir $dir;
done_testing();
