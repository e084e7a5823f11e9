# Positions, reads, writes, seeks and tells on a handle opened on a scalar,
# against the same operation sequences on python3's io.BytesIO (table rows
# printed by bytesio_cases.py beside this file, which describes the
# operation codes).
use Checks;

my @cases = (
    # [initial bytes, mode, operations, results, final bytes in hex]
    ["ab", '+<', 'r1 r5 r1 t', '61|62||2', '6162'],
    ["ab", '+<', 's5,0 t wz t r1 s0,0 r9', '0|5|w|6||0|61620000007a', '61620000007a'],
    ["ab", '+<', 's5,0 s0,0 r9 t', '0|0|6162|2', '6162'],
    ["hello", '+<', 's2,0 wXY t r9 s-1,0 t', '0|w|4|6f|fail|5', '686558596f'],
    ["hello", '+<', 's-2,2 r5 s1,1 t r1', '0|6c6f|0|6|', '68656c6c6f'],
    ["hello", '+<', 's0,2 wZ t s3,2 wQ', '0|w|6|0|w', '68656c6c6f5a00000051'],
    ["abc", '+>', 'r1 t wxy t s0,0 r9', '|0|w|2|0|7879', '7879'],
    ["", '+<', 'r4 t w s0,0 l', '|0|w|0|', ''],
    ["one\ntwo\nthree", '+<', 'l l t l l t', '6f6e650a|74776f0a|8|7468726565||13', '6f6e650a74776f0a7468726565'],
    ["one\ntwo\n", '+<', 'l s0,0 wONE l l', '6f6e650a|0|w|0a|74776f0a', '4f4e450a74776f0a'],
    ["0123456789", '+<', 's4,0 r2 s2,1 r1 s-3,1 r1 s-1,2 r5 t', '0|3435|0|38|0|36|0|39|10', '30313233343536373839'],
    ["x", '+<', 's3,0 w t s0,0 r9', '0|w|3|0|78', '78'],
    ["abcdef", '+<', 'r2 wZZ t r9 t', '6162|w|4|6566|6', '61625a5a6566'],
);

sub step {
    my ($fh, $op) = @_;
    my ($kind, $arg) = (substr($op, 0, 1), substr($op, 1));
    if ($kind eq 'r') {
        my $buf;
        read($fh, $buf, $arg);
        return unpack('H*', $buf);
    }
    if ($kind eq 'w') { print $fh $arg; return 'w' }
    if ($kind eq 's') {
        my ($off, $whence) = split /,/, $arg;
        no warnings 'layer';
        return seek($fh, $off, $whence) ? '0' : 'fail';
    }
    return tell($fh) if $kind eq 't';
    if ($kind eq 'l') {
        my $line = <$fh>;
        return defined $line ? unpack('H*', $line) : '';
    }
    die "unknown operation $op";
}

for my $case (@cases) {
    my ($initial, $mode, $ops, $want, $final) = @$case;
    my $s = $initial;
    (my $label = "$mode \"$initial\" $ops") =~ s/\n/\\n/g;
    open(my $fh, $mode, \$s) or die "open $mode: $!";
    my $got = join '|', map { step($fh, $_) } split / /, $ops;
    close $fh;
    ok($got eq $want, "$label: results") or print "# got  $got\n# want $want\n";
    ok(unpack('H*', $s) eq $final, "$label: final bytes")
        or print "# got ", unpack('H*', $s), "\n";
}
done_testing();
