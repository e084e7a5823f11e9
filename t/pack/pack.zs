# pack and unpack: each template packs the values, the bytes are shown
# in hex, and unpack must give the values back.
sub hex_of { join ' ', map { sprintf '%02x', $_ } unpack 'C*', $_[0] }
my @cases = (
    ['A3', 'ab'], ['a3', 'ab'], ['Z3', 'abcd'], ['Z*', 'hi'], ['A*', 'trail  '],
    ['c', -2], ['C', 200], ['s', -2], ['S', 65535], ['l', -3], ['L', 4294967295],
    ['q', -4], ['Q', 18446744073709551615], ['n', 258], ['N', 16909060], ['v', 258], ['V', 16909060],
    ['s>', 258], ['l<', 1], ['n!', 65535], ['j', -1], ['J', 5],
    ['w', 300], ['U', 0x263A], ['C0U', 0x263A], ['H4', '1f2e'], ['h4', '1f2e'], ['B8', '10110001'], ['b8', '10110001'],
    ['f', 1.5], ['d', -0.25], ['x3', ()], ['a2 x2 a2', 'ab', 'cd'], ['a4 X2 a2', 'abcd', 'zz'],
    ['n/a*', 'counted'], ['C/a*', 'xy'], ['(A2)3', 'a', 'b', 'c'], ['(sl)<', 1, 2],
    ['a2@6a', 'ab', 'z'], ['C3', 1, 2, 3], ['N2', 1, 2], ['x![8] C', 7],
);
for my $c (@cases) {
    my ($t, @v) = @$c;
    my $p = pack $t, @v;
    my @u = unpack $t, $p;
    printf "%-10s %-40s -> %s\n", $t, hex_of($p), join(',', @u);
}
# counts, checksums and groups
print "count: ", scalar(() = unpack('C*', "abc")), "\n";
print "checksum: ", unpack('%32C*', "abc"), " ", unpack('%8C*', "\xff\xff"), "\n";
print "bits set: ", unpack('%32b*', "\x07\x01"), "\n";
my @groups = unpack '(a1 x)*', 'a-b-c-';
print "groups: @groups\n";
print "star: ", join(',', unpack('N*', pack('N*', 1 .. 4))), "\n";
print "at: ", join(',', unpack('x2 a2 @0 a1', 'abcdef')), "\n";
print "dot: ", join(',', unpack('a3 .', 'abcdef')), "\n";
print "length of a native int: ", length(pack 'i', 0), "\n";
print "utf8 mode: ", length(pack('U0C2', 0xc3, 0xa9)), "\n";
# errors
for my $bad ('y', '/a', 'N/', '(a', 'X', 'a2)') {
    eval { my $x = $bad eq 'X' ? pack('X', ()) : pack($bad, 1) };
    (my $m = $@) =~ tr/\n//d;
    print "error $bad: ", substr($m, 0, index($m, ' at ')), "\n";
}
