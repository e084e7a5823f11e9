# sprintf conversions, flags, widths, precisions, vectors and argument
# indexes: each line shows the format and its result between brackets.
my @cases = (
    ['%d', 42], ['%5d', 42], ['%-5d|', 42], ['%05d', 42], ['%+d', 42], ['% d', 42],
    ['%d', -42], ['%.3d', 7], ['%5.3d', 7], ['%d', 3.99], ['%d', -3.99], ['%d', '12abc'],
    ['%i', 9], ['%u', 17], ['%c', 65], ['%s', 'str'], ['%10s', 'right'], ['%-10s|', 'left'],
    ['%.2s', 'truncate'], ['%*d', 6, 3], ['%-*d|', 4, 3], ['%.*f', 2, 3.14159],
    ['%x', 255], ['%X', 255], ['%#x', 255], ['%#X', 255], ['%o', 8], ['%#o', 8], ['%b', 10],
    ['%#b', 10], ['%B', 5], ['%#B', 5], ['%08b', 5], ['%#010x', 255], ['%e', 1234.5],
    ['%E', 0.000123], ['%.2e', 1234.5], ['%f', 1.5], ['%.0f', 2.5], ['%.0f', 3.5], ['%.1f', 0.05],
    ['%g', 0.0001], ['%g', 100000], ['%g', 1000000], ['%G', 1e-10], ['%.3g', 3.14159], ['%#g', 1],
    ['%%', ()], ['%5%|', ()], ['%s %s', 'a', 'b'], ['%2$s %1$s', 'a', 'b'], ['%1$s%1$s', 'x'],
    ['%vd', '1.22.333'], ['%vd', v1.22.333], ['%vd', 1.2.3], ['%*v02x', ':', 'abc'], ['%v02x', '1.2.3'],
    ['%s', 1e21], ['%s', 0.1 + 0.2], ['%s', 1/7], ['%d', 1e20], ['%s', -0.0], ['%.15g', 0.1],
    ['%s', 9**20], ['%d', '0x10'], ['%s', 017], ['%e', 0], ['%g', 0], ['%.0e', 12345],
    ['%#.3o', 8], ['%+.2f', -0.001], ['%x', -1], ['%d', 9223372036854775807],
    ['%u', -1], ['%s', 18446744073709551615], ['%d', -9223372036854775808],
    ['%3c|', 66], ['%-3c|', 67], ['%s', undef], ['%5s|', ''], ['%.0s|', 'gone'],
    ['%2$*1$d|', 5, 42], ['%-*s|', -4, 'a'], ['%.*s|', -1, 'abc'], ['%#.0f', 3], ['%010.3f', -3.14159],
    ['%f', 9**9**9], ['%f', -9**9**9], ['%d', 'inf'], ['%hd', 70000], ['%ld', 5], ['%lld', 6], ['%qd', 7],
);
for my $c (@cases) {
    my ($fmt, @args) = @$c;
    no warnings;
    printf "%-10s [%s]\n", $fmt, sprintf($fmt, @args);
}
# widths count characters, not bytes
print sprintf('%5s|%-5s|', "\x{263a}", "\x{263a}") eq "    \x{263a}|\x{263a}    |" ? "character widths\n" : "byte widths\n";
print sprintf('%c%c', 0x263a, 65) eq "\x{263a}A" ? "wide %c\n" : "narrow %c\n";
# printf to a handle and with a list
printf STDOUT "%s-%s-%s\n", 1, 2, 3;
my @list = ('%03d/%03d', 4, 5);
printf "@{[ sprintf $list[0], @list[1, 2] ]}\n";
my $s = sprintf '%s', 'only';
print "$s\n";
# invalid conversions are copied through, with a warning
{
    my @w;
    local $SIG{__WARN__} = sub { push @w, $_[0] };
    use warnings;
    my $r = sprintf '%y %d', 5;
    print "invalid: [$r] ", scalar(@w), " ", $w[0];
    @w = ();
    $r = sprintf '%d %d', 1;
    print "missing: [$r] $w[0]";
    @w = ();
    $r = sprintf '%d', 1, 2;
    print "redundant: [$r] ", scalar(@w), "\n";
}
