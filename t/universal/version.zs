# version objects: parsing, stringification, normal form, numify and
# comparison; each line shows one input.
for my $in ('1.02', '1.2.3', 'v1.2', '1.002003', '0.1_2', '1.2_3', 'v1.2_3', '5.012003', '1', '1.0', '1.10', 'v5.12.3') {
    my $v = version->new($in);
    printf "%-9s str=%-9s normal=%-10s numify=%-10s alpha=%s qv=%s\n", $in, "$v", $v->normal, $v->numify,
        ($v->is_alpha ? 1 : 0), (version->new($in)->can('is_qv') && $v->is_qv ? 1 : 0);
}
my @cmp = (['1.2', '1.10'], ['1.2.0', '1.2'], ['v1.2.3', 'v1.2.10'], ['1.002', '1.2.0'], ['0.1_2', '0.12'], ['2', '1.999']);
for my $c (@cmp) {
    my ($x, $y) = map { version->new($_) } @$c;
    printf "%s <=> %s : %d, %s cmp %s : %d\n", @$c[0, 1], $x <=> $y, @$c[0, 1], $x cmp $y;
}
print "compare with a plain string: ", (version->new('1.5') > '1.4' ? 1 : 0), " ", (version->new('1.5') == 1.5 ? 1 : 0), "\n";
print "qv: ", version::qv('1.2'), " ", version::qv(1.2), " ", version->declare('1.2.3')->normal, "\n";
print "parse: ", version->parse('1.2.3'), "\n";
print "bool: ", (version->new('0.0') ? 'true' : 'false'), " ", (version->new('0.1') ? 'true' : 'false'), "\n";
print "\$] and \$^V: $] ", sprintf('%vd', $^V), " ", (ref $^V), "\n";
print "stringify \$^V: $^V\n";
print "undef: ", version->new(undef), "|", version->new(), "\n";
for my $bad ('1.2a', '1..2', 'x', '1.2_3_4', '-1') {
    my $v = eval { version->new($bad) };
    (my $e = $@) =~ tr/\n//d;
    print "bad $bad: ", (defined $v ? "ok $v" : substr($e, 0, index($e, ' at '))), "\n";
}
