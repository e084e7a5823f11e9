# Socket: packed Internet addresses and socket address records, checked
# against python3's socket and struct modules, and the croaks for malformed
# arguments.
use strict;
use Checks;
use Socket;

sub hex_of { defined $_[0] ? unpack('H*', $_[0]) : 'undef' }
sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }
sub croaks {
    my ($code, $pattern, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && scalar($@ =~ $pattern), $what) or print "# got: ", $ok ? $@ : "no croak\n";
}

# inet_aton and inet_pton against python3 (hex of the packed bytes, or "-"
# where python refuses the text).
my @texts = ('127.0.0.1', '0.0.0.0', '255.255.255.255', '10.0.0.1', '1.2.3', '1.2', '16909060',
             '0x7f.1', '017.0.0.1', '256.1.1.1', '1.2.3.4.5', '1..2.3', ' 1.2.3.4', '1.2.3.4x');
my @aton = split /\n/, python(<<'PY', @texts);
import socket, sys
for t in sys.argv[1:]:
    try: print(socket.inet_aton(t).hex())
    except OSError: print('-')
PY
for my $i (0 .. $#texts) {
    next if $aton[$i] eq '-';   # a refused text goes on to the host lookup
    is(hex_of(inet_aton($texts[$i])), $aton[$i], "inet_aton('$texts[$i]') as python3 has it");
}
my @v6 = ('::1', '::', 'fe80::1:2', '2001:db8::ff00:42:8329', '::ffff:1.2.3.4', '1:2:3:4:5:6:7:8',
          '1::2::3', 'gg::1', '1.2.3.4', '');
my @pton = split /\n/, python(<<'PY', @v6, '--', @texts);
import socket, sys
args = sys.argv[1:]
cut = args.index('--')
for fam, items in ((socket.AF_INET6, args[:cut]), (socket.AF_INET, args[cut + 1:])):
    for t in items:
        try: print(socket.inet_pton(fam, t).hex())
        except OSError: print('-')
PY
for my $i (0 .. $#v6) {
    my $want = $pton[$i] eq '-' ? 'undef' : $pton[$i];
    is(hex_of(inet_pton(AF_INET6, $v6[$i])), $want, "inet_pton(AF_INET6, '$v6[$i]') as python3 has it");
}
for my $i (0 .. $#texts) {
    my $want = $pton[@v6 + $i] eq '-' ? 'undef' : $pton[@v6 + $i] . '00' x 12;
    is(hex_of(inet_pton(AF_INET, $texts[$i])), $want,
       "inet_pton(AF_INET, '$texts[$i]') is 16 bytes, the address first");
}
ok(!defined inet_pton(AF_INET, ''), 'inet_pton of the empty text is undef');

# inet_ntop against python3, for addresses that round-trip.
my @ntop = split /\n/, python(<<'PY', grep { $_ ne '' } @v6);
import socket, sys
for t in sys.argv[1:]:
    try: print(socket.inet_ntop(socket.AF_INET6, socket.inet_pton(socket.AF_INET6, t)))
    except OSError: print('-')
PY
for my $i (0 .. $#ntop) {
    next if $ntop[$i] eq '-';
    is(inet_ntop(AF_INET6, inet_pton(AF_INET6, $v6[$i])), $ntop[$i], "inet_ntop(AF_INET6) of '$v6[$i]'");
}
is(inet_ntop(AF_INET, "\x7f\0\0\1"), '127.0.0.1', 'inet_ntop(AF_INET) of 4 bytes');
is(inet_ntop(AF_INET, "\xc0\xa8\1\2" . "junk"), '192.168.1.2', 'inet_ntop reads only the address of its family');

# inet_ntoa of every byte value in each place.
is(inet_ntoa("\x00\x7f\x80\xff"), '0.127.128.255', 'inet_ntoa prints bytes as unsigned numbers');
is(inet_ntoa(inet_aton('localhost')), '127.0.0.1', 'inet_aton looks up a host name (localhost)');
my $upgraded = "\x7f\0\0\1";
utf8::upgrade($upgraded);
is(inet_ntoa($upgraded), '127.0.0.1', 'inet_ntoa downgrades an upgraded string');
ok(utf8::is_utf8($upgraded), "the caller's value keeps its UTF-8 flag");
is(inet_ntoa(INADDR_LOOPBACK) . ' ' . inet_ntoa(INADDR_ANY) . ' ' . inet_ntoa(INADDR_NONE) . ' '
   . inet_ntoa(INADDR_BROADCAST), '127.0.0.1 0.0.0.0 255.255.255.255 255.255.255.255',
   'the packed-address constants');

# Internet socket addresses: python3's struct gives the record.
for my $case ([80, '127.0.0.1'], [0, '0.0.0.0'], [65535, '10.20.30.40'], [70000, '127.0.0.1'],
              [-1, '1.2.3.4'], [4464, '255.255.255.255']) {
    my ($port, $text) = @$case;
    my $want = python(<<'PY', $port, $text);
import socket, struct, sys
port = int(sys.argv[1]) % 65536
print((struct.pack('=H', socket.AF_INET) + struct.pack('!H4s8x', port, socket.inet_aton(sys.argv[2]))).hex())
PY
    chomp $want;
    my $record = pack_sockaddr_in($port, inet_aton($text));
    is(hex_of($record), $want, "pack_sockaddr_in($port, $text) as python3's struct packs it");
    my ($got_port, $got_ip) = unpack_sockaddr_in($record);
    is("$got_port " . inet_ntoa($got_ip), ($port % 65536) . " $text", "unpack_sockaddr_in of it");
}
my @both = (scalar(unpack_sockaddr_in(pack_sockaddr_in(9, INADDR_ANY))));
my $count = () = unpack_sockaddr_in(pack_sockaddr_in(9, INADDR_ANY));
ok($count == 2 && length $both[0] == 4, 'unpack_sockaddr_in leaves two values; scalar context takes the last');
is(sockaddr_family(pack_sockaddr_in(1, INADDR_ANY)), AF_INET, 'sockaddr_family of an Internet address');
is(sockaddr_family(pack_sockaddr_un('/tmp/x')), AF_UNIX, 'sockaddr_family of a local address');
is(sockaddr_family(pack('S', 4242)), 4242, 'sockaddr_family reads the first 16 bits in machine order');

# Local socket addresses.
my $un = pack_sockaddr_un('/tmp/sock');
ok(length $un == 110 && $un eq pack('S', AF_UNIX) . '/tmp/sock' . "\0" x 99,
   'pack_sockaddr_un is 110 bytes: family, then the NUL-padded path');
is(unpack_sockaddr_un($un), '/tmp/sock', 'unpack_sockaddr_un gives the path back');
my $path108 = 'p' x 108;
is(unpack_sockaddr_un(pack_sockaddr_un($path108)), $path108, 'a path of 108 bytes fills the record');
is(length pack_sockaddr_un("\0" . 'x' x 9), 12, 'an abstract name of 10 bytes gives 12 bytes');
is(length pack_sockaddr_un("\0"), 110, 'a lone NUL is not an abstract name');
is(length pack_sockaddr_un(''), 110, 'the empty path gives the full record');
my $abstract = pack('S', AF_UNIX) . "\0abc" . "\0" x 104;
is(hex_of(unpack_sockaddr_un($abstract)), hex_of("\0abc" . "\0" x 104), 'an abstract name unpacks to all 108 bytes');
is(unpack_sockaddr_un(pack('S', AF_UNIX) . 'ab' . "\0" . 'cd' . "\0" x 103), 'ab', 'a path ends at its first NUL');

# Malformed arguments.
croaks(sub { pack_sockaddr_un('x' x 200) },
       qr/^Bad arg length for Socket::pack_sockaddr_un, length is 200, should be at most 108 /,
       'a path longer than the record is refused, never cut');
croaks(sub { pack_sockaddr_un("\0" . 'y' x 108) }, qr/length is 109, should be at most 108 /,
       'so is an abstract name longer than the record');
croaks(sub { inet_ntoa("\1\2\3\4\5") }, qr/^Bad arg length for Socket::inet_ntoa, length is 5, should be 4 /,
       'inet_ntoa of 5 bytes');
croaks(sub { inet_ntoa("\x{100}\0\0\1") }, qr/^Wide character in Socket::inet_ntoa /, 'inet_ntoa of a wide character');
croaks(sub { pack_sockaddr_in(1, "\1\2\3") }, qr/^Bad arg length for Socket::pack_sockaddr_in, length is 3, should be 4 /,
       'pack_sockaddr_in with a 3-byte address');
croaks(sub { pack_sockaddr_in(1, "\x{263a}\0\0\0") }, qr/^Wide character in Socket::pack_sockaddr_in /,
       'pack_sockaddr_in with a wide character');
croaks(sub { pack_sockaddr_in(1, inet_pton(AF_INET, '1.2.3.4')) }, qr/length is 16, should be 4 /,
       "inet_pton's 16 bytes are not an address for pack_sockaddr_in");
croaks(sub { unpack_sockaddr_in('x' x 15) }, qr/^Bad arg length for Socket::unpack_sockaddr_in, length is 15, should be 16 /,
       'unpack_sockaddr_in of 15 bytes');
croaks(sub { unpack_sockaddr_in(pack('S', AF_UNIX) . "\0" x 14) },
       qr/^Bad address family for Socket::unpack_sockaddr_in, got 1, should be 2 /, 'unpack_sockaddr_in of another family');
croaks(sub { unpack_sockaddr_un('x' x 16) }, qr/^Bad arg length for Socket::unpack_sockaddr_un, length is 16, should be 110 /,
       'unpack_sockaddr_un of 16 bytes');
croaks(sub { unpack_sockaddr_un(pack('S', AF_INET) . "\0" x 108) },
       qr/^Bad address family for Socket::unpack_sockaddr_un, got 2, should be 1 /, 'unpack_sockaddr_un of another family');
croaks(sub { sockaddr_family('x') }, qr/^Bad arg length for Socket::sockaddr_family, length is 1, should be at least 2 /,
       'sockaddr_family of one byte');
croaks(sub { inet_ntop(99, "\0" x 16) },
       qr/^Bad address family for Socket::inet_ntop, got 99, should be either AF_INET or AF_INET6 /, 'inet_ntop of family 99');
croaks(sub { inet_pton(AF_UNIX, '1.2.3.4') },
       qr/^Bad address family for Socket::inet_pton, got 1, should be either AF_INET or AF_INET6 /, 'inet_pton of AF_UNIX');
croaks(sub { inet_ntop(AF_INET6, "\0" x 15) }, qr/^Bad arg length for Socket::inet_ntop, length is 15, should be at least 16 /,
       'inet_ntop is never read past a short string');
croaks(sub { inet_ntop(AF_INET, '') }, qr/length is 0, should be at least 4 /, 'nor past an empty one');

# Usage checks, one per parameter list.
for my $case (['inet_aton', 'host', 0], ['inet_ntoa', 'ip_address_sv', 2], ['sockaddr_family', 'sockaddr', 0],
              ['pack_sockaddr_un', 'pathname', 2], ['unpack_sockaddr_un', 'sun_sv', 0],
              ['pack_sockaddr_in', 'port, ip_address_sv', 1], ['unpack_sockaddr_in', 'sin_sv', 2],
              ['inet_ntop', 'af, ip_address_sv', 3], ['inet_pton', 'af, host', 1], ['constant', 'sv', 0]) {
    my ($sub, $params, $count) = @$case;
    no strict 'refs';
    croaks(sub { &{"Socket::$sub"}((1) x $count) }, qr/^Usage: Socket::\Q$sub($params)\E /, "usage of $sub");
}

done_testing();
