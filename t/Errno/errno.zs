# %! and the Errno constants carry this machine's error names and numbers.
# References: python3's errno module (the table below was taken from it, and
# the whole table is compared with it when python3 is present) and the C
# library's own open(2) failure.
use Checks;
use Errno qw(ENOENT EACCES EAGAIN EWOULDBLOCK :POSIX);

# A real failure: open(2) of a missing file sets ENOENT.
open(my $fh, '<', '/nonexistent-zarn-errno/x') or my $failed = 1;
ok($failed && $!{ENOENT} == 1 && $!{EACCES} == 0, "after a failed open: ENOENT=$!{ENOENT} EACCES=$!{EACCES}");
ok($!{ENOENT} == 1, 'reading %! leaves $! alone');

# [name, number] as python3's errno gives them on this machine
my @known = (
    [EPERM => 1], [ENOENT => 2], [EINTR => 4], [EBADF => 9], [EAGAIN => 11],
    [EWOULDBLOCK => 11], [EACCES => 13], [EEXIST => 17], [ENOTDIR => 20],
    [EISDIR => 21], [EINVAL => 22], [EPIPE => 32], [EDEADLK => 35],
    [EDEADLOCK => 35], [ENOTSOCK => 88], [EOPNOTSUPP => 95], [ENOTSUP => 95],
    [ECONNREFUSED => 111],
);
for my $k (@known) {
    my ($name, $num) = @$k;
    $! = $num;
    my @on = sort grep { $!{$_} } keys %!;
    my $const = eval "Errno::$name()";
    ok($!{$name} == 1 && grep({ $_ eq $name } @on) && $const == $num,
          "$name: \$!{$name}=$!{$name} constant=$const set for $num: @on");
}
$! = 0;
ok(!grep({ $!{$_} } keys %!), 'no name is set while $! is 0');

ok(ENOENT == 2 && EACCES == 13 && EWOULDBLOCK == EAGAIN && EPIPE == 32, 'imported constants');
ok(exists $!{ENOENT} && !exists $!{ENOTANERROR} && !defined $!{ENOTANERROR}, 'exists');

# The hash cannot be changed.
for my $code (sub { $!{ENOENT} = 1 }, sub { delete $!{ENOENT} }, sub { %! = () }) {
    my $ok = eval { $code->(); 1 };
    ok(!$ok && $@ =~ /^%! is read-only at / ? 1 : 0, "read-only: $@");
}

# Loading the module for %! in a fresh interpreter keeps $!.
my $fresh = `$^X -e '\$! = 13; print eval q{\$!{EACCES}}, ":", \$! + 0'`;
ok($fresh eq '1:13', "fresh load: $fresh");

# The whole table against python3's errno, when python3 is here.
my $py = `python3 -c 'import errno; print(" ".join("%s=%d" % kv for kv in sorted(vars(errno).items()) if kv[0][0] == "E" and isinstance(kv[1], int)))' 2>/dev/null`;
if ($py =~ /\S/) {
    my @pairs = map { [split /=/] } split ' ', $py;
    my @wrong = map { "$_->[0]=$_->[1]" }
                grep { !exists($!{$_->[0]}) || eval("Errno::$_->[0]()") != $_->[1] } @pairs;
    ok(@pairs > 100 && !@wrong, scalar(@pairs) . " python3 names, differing: @wrong");
} else {
    skip('no python3', 1);
}
done_testing();
