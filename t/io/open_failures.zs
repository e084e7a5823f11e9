# A two-argument open whose file cannot be opened fails with $! set: the
# text after the mode is the name, never a layer specification.  Errno
# numbers are this machine's (python3: errno.ENOENT 2, EBADF 9, ENOTDIR 20,
# EISDIR 21).
use Checks;

my $missing = '/nonexistent-zarn-dir/x';
my $file = "/tmp/zarn-open-failures-$$";
open(F, '>', $file) or die "$file: $!";
close F;

# [two-argument text, errno expected]
my @cases = (
    [">$missing",   2],
    [">>$missing",  2],
    ["<$missing",   2],
    [$missing,      2],
    ["+<$missing",  2],
    ["+>$missing",  2],
    [" > $missing ", 2],
    ['>/tmp',       21],
    ["<$file/x",    20],
    ['>&9',         9],    # a descriptor that is not open
    ['<&=9',        9],
);
for my $c (@cases) {
    my ($text, $want) = @$c;
    $! = 0;
    my $ok = eval { open(F, $text) };
    my $err = $! + 0;
    ok(!$ok && $@ eq '' && $err == $want, "open '$text': ok=" . ($ok // 'undef') . " errno=$err \$\@=$@");
}

# The same names in the three-argument form.
for my $mode ('<', '>', '>>', '+<') {
    $! = 0;
    my $ok = open(F, $mode, $missing);
    ok(!$ok && $! + 0 == 2, "open '$mode' three-argument: errno " . ($! + 0));
}

# An unknown layer specification after the mode is still an error.
my $ok = eval { local $SIG{__WARN__} = sub { }; open(F, '<#x', $file) };
ok(!$ok && $@ =~ /^Unknown open\(\) mode '<#x'/ ? 1 : 0, "bad layers: $@");

# A two-argument open that succeeds after a failed one works normally.
ok(open(F, ">$file") && (print F "kept\n") && close(F), 'open after failures');
ok(open(F, $file) && <F> eq "kept\n", 'read back');
close F;
unlink $file;
done_testing();
