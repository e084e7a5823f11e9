# Socket with the socket operators: a TCP echo server and client on
# 127.0.0.1 in one process, a Unix-domain socket pair, and a Unix-domain
# listening socket bound to a path.
use strict;
use Checks;
use Socket;

sub send_all { my ($fh, $data) = @_; my $off = 0; while ($off < length $data) { my $w = syswrite($fh, $data, length($data) - $off, $off); die "write: $!" unless $w; $off += $w } }
sub read_exactly { my ($fh, $want) = @_; my $buf = ''; while (length $buf < $want) { my $r = sysread($fh, $buf, $want - length $buf, length $buf); last unless $r } $buf }

# TCP: the server listens on a port the system picks.
ok(socket(my $server, PF_INET, SOCK_STREAM, getprotobyname('tcp') || IPPROTO_TCP), 'a TCP socket');
ok(setsockopt($server, SOL_SOCKET, SO_REUSEADDR, pack('l', 1)), 'SO_REUSEADDR through setsockopt');
ok(bind($server, pack_sockaddr_in(0, INADDR_LOOPBACK)), 'bind to 127.0.0.1, port 0');
ok(listen($server, SOMAXCONN), 'listen');
my ($port, $ip) = unpack_sockaddr_in(getsockname($server));
ok($port > 0, "the system gave port $port");
is(inet_ntoa($ip), '127.0.0.1', 'getsockname names 127.0.0.1');

ok(socket(my $client, PF_INET, SOCK_STREAM, IPPROTO_TCP), 'a client socket');
ok(connect($client, pack_sockaddr_in($port, inet_aton('127.0.0.1'))), 'connect to the server');
my $peer = accept(my $conn, $server);
ok($peer, 'accept the connection');
my ($peer_port, $peer_ip) = unpack_sockaddr_in($peer);
is(inet_ntoa($peer_ip), '127.0.0.1', 'the peer address is 127.0.0.1');
is($peer_port, (unpack_sockaddr_in(getsockname($client)))[0], "the peer port is the client's own");
is(sockaddr_family(getpeername($client)), AF_INET, 'the client is connected to an AF_INET address');

# Echo messages of several sizes, byte for byte.
for my $message ("hello\n", join('', map { chr } 0 .. 255), 'x' x 100_000) {
    send_all($client, $message);
    my $got = read_exactly($conn, length $message);
    send_all($conn, $got);
    is(read_exactly($client, length $message), $message, 'echoed ' . length($message) . ' bytes');
}
ok(shutdown($client, SHUT_WR), 'the client shuts down its writing side');
is(sysread($conn, my $rest, 10), 0, 'the server reads the end of the stream');
close $conn;
close $client;
close $server;

# Connecting where nothing listens fails with a result, not a croak.
socket(my $lonely, PF_INET, SOCK_STREAM, IPPROTO_TCP) or die;
ok(!connect($lonely, pack_sockaddr_in($port, INADDR_LOOPBACK)), 'connect to a closed port fails');
close $lonely;

# A Unix-domain socket pair carries bytes both ways.
ok(socketpair(my $left, my $right, AF_UNIX, SOCK_STREAM, PF_UNSPEC), 'a Unix-domain socket pair');
send_all($left, "ping\0pong");
is(read_exactly($right, 9), "ping\0pong", 'left to right');
send_all($right, 'back');
is(read_exactly($left, 4), 'back', 'right to left');
close $left;
close $right;

# A Unix-domain listening socket bound to a path.
my $path = "/tmp/zarn-socket-test-$$";
unlink $path;
socket(my $listener, PF_UNIX, SOCK_STREAM, 0) or die "socket: $!";
ok(bind($listener, pack_sockaddr_un($path)), 'bind a Unix-domain socket to a path');
ok(-S $path, 'the path is a socket');
ok(listen($listener, 5), 'listen on it');
socket(my $local, PF_UNIX, SOCK_STREAM, 0) or die;
ok(connect($local, sockaddr_un($path)), 'connect to it by path');
ok(accept(my $accepted, $listener), 'accept the local connection');
send_all($local, 'local bytes');
is(read_exactly($accepted, 11), 'local bytes', 'bytes over the local connection');
close $_ for $local, $accepted, $listener;
unlink $path;

done_testing();
