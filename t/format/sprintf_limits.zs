# Float conversions whose width or precision would make a number longer
# than the system formatter can report: a clear error, never a panic.
# Lengths that fit give the full text (reference: python3's '%.*f' % (p, x)
# and '%*.*e' formatting give the same digits for these values).
use Checks;

for my $c (
    ['%.2147483646f', 1],
    ['%.2147483647f', 1],
    ['%.2147483640e', 1],
    ['%.2147483647g', 1],
    ['%2147483647.1f', 1],
    ['%-2147483647f', 1],
    ['%.*f', 2147483647, 1],
    ['%.2147483646Lf', 1],
) {
    my ($format, @args) = @$c;
    my $r = eval { sprintf $format, @args };
    ok(!defined $r && $@ =~ /^Integer overflow in format string for sprintf /, "$format gives a clear error")
        or print "# got: ", (defined $r ? length $r : $@), "\n";
}

# Long but within reach: the exact text.
my @fit = (
    # format, arguments, expected (python3: '%.300f' % 1.5, '%.50e' % 0.1, '%400.2f' % -2.5)
    ['%.300f', [1.5], '1.5' . '0' x 299],
    ['%.50e', [0.1], '1.00000000000000005551115123125782702118158340454102e-01'],
    ['%400.2f', [-2.5], ' ' x 395 . '-2.50'],
    ['%.*f', [3, 2.0625], '2.062'],
);
for my $c (@fit) {
    my ($format, $args, $want) = @$c;
    my $got = sprintf $format, @$args;
    ok($got eq $want, "$format gives the full text") or print "# got: $got\n";
}
done_testing();
