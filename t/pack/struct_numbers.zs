# Fixed-size numbers: the bytes each template packs, and the value
# unpack reads back from them, against a table made with an independent
# struct-packing implementation.
use Checks;
my @cases = (
    ['s<', '-32768', '0080', '-32768'],
    ['s>', '32767', '7fff', '32767'],
    ['S<', '65535', 'ffff', '65535'],
    ['S>', '1', '0001', '1'],
    ['l<', '-2147483648', '00000080', '-2147483648'],
    ['l>', '2147483647', '7fffffff', '2147483647'],
    ['L<', '4294967295', 'ffffffff', '4294967295'],
    ['L>', '305419896', '12345678', '305419896'],
    ['q<', '-9223372036854775808', '0000000000000080', '-9223372036854775808'],
    ['q>', '9223372036854775807', '7fffffffffffffff', '9223372036854775807'],
    ['Q<', '18446744073709551615', 'ffffffffffffffff', '18446744073709551615'],
    ['Q>', '1', '0000000000000001', '1'],
    ['j<', '-2', 'feffffffffffffff', '-2'],
    ['J>', '72623859790382856', '0102030405060708', '72623859790382856'],
    ['i<', '-1', 'ffffffff', '-1'],
    ['I>', '4000000000', 'ee6b2800', '4000000000'],
    ['l!<', '-5', 'fbffffffffffffff', '-5'],
    ['L!>', '1099511627776', '0000010000000000', '1099511627776'],
    ['s!>', '-300', 'fed4', '-300'],
    ['i!<', '77', '4d000000', '77'],
    ['n', '54321', 'd431', '54321'],
    ['N', '3000000000', 'b2d05e00', '3000000000'],
    ['v', '54321', '31d4', '54321'],
    ['V', '3000000000', '005ed0b2', '3000000000'],
    ['n!', '-2', 'fffe', '-2'],
    ['N!', '-3', 'fffffffd', '-3'],
    ['v!', '-32768', '0080', '-32768'],
    ['V!', '-2147483647', '01000080', '-2147483647'],
    ['f<', '0.1', 'cdcccc3d', '0.10000000149011612'],
    ['f>', '-3.4028234663852886e+38', 'ff7fffff', '-3.4028234663852886e+38'],
    ['f<', '1e-45', '01000000', '1.401298464324817e-45'],
    ['f>', '16777217.0', '4b800000', '16777216.0'],
    ['d<', '0.1', '9a9999999999b93f', '0.1'],
    ['d>', '-1.7976931348623157e+308', 'ffefffffffffffff', '-1.7976931348623157e+308'],
    ['d<', '5e-324', '0100000000000000', '5e-324'],
    ['F>', '123456.789', '40fe240c9fbe76c9', '123456.789'],
);
for my $c (@cases) {
    my ($t, $v, $hex, $back) = @$c;
    my $p = pack $t, $v;
    my $got = join '', map { sprintf '%02x', ord } split //, $p;
    ok($got eq $hex, "pack $t $v") or diag("got $got, expected $hex");
    my $bytes = join '', map { chr hex } $hex =~ /(..)/g;
    my $u = unpack $t, $bytes;
    # integers must come back digit for digit, floats as the same number
    my $same = $back =~ /[.e]/ ? $u == $back : "$u" eq $back;
    ok($same, "unpack $t") or diag("got $u, expected $back");
}
# Checksums: 16-bit sums wrap, and sums wider than 64 bits are kept as
# floating values.
my $words = pack 'n*', 65535, 65535, 3;
ok(unpack('%16n*', $words) == (65535 * 2 + 3) % 65536, '16-bit checksum');
ok(unpack('%32n*', $words) == 65535 * 2 + 3, '32-bit checksum');
ok(unpack('%65N*', pack('N*', 4294967295, 4294967295)) == 8589934590, 'wide checksum');
done_testing();
