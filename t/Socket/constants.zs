# Socket: the installed constants carry this platform's values (python3's
# socket module, and the Linux headers for the names python does not know),
# names the platform lacks explain themselves, and Socket::constant answers
# for names that are not installed.
use strict;
use Checks;
use Socket;

sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

my $missing = $ExtUtils::Constant::ProxySubs::Missing{Socket} || {};
sub value_of {
    my ($name) = @_;
    no strict 'refs';
    return undef if $missing->{$name};
    return &{"Socket::$name"}();
}

# Every name python3 knows (a PF_ name under its AF_ twin) has python's value.
my @names = grep { !/^INADDR_/ } @Socket::CONSTANTS;
my %python = map { split / / } split /\n/, python(<<'PY', @names);
import socket, sys
for name in sys.argv[1:]:
    twin = 'AF_' + name[3:] if name.startswith('PF_') else name
    if hasattr(socket, twin):
        print(name, int(getattr(socket, twin)))
PY
my @checked = sort keys %python;
ok(@checked > 60, scalar(@checked) . ' names are known to python3');
for my $name (@checked) {
    is(value_of($name), $python{$name}, "$name is $python{$name} as in python3");
}

# Names python does not have; values from the Linux headers.
for my $row (['IOV_MAX', 1024], ['SCM_TIMESTAMP', 29], ['SO_ATTACH_FILTER', 26], ['SO_DETACH_FILTER', 27],
             ['PF_UNSPEC', 0], ['PF_MAX', 46], ['AF_MAX', 46], ['SCM_CREDENTIALS', 2], ['MSG_PROXY', 16],
             ['MSG_FIN', 512], ['MSG_SYN', 1024], ['MSG_RST', 4096], ['UIO_MAXIOV', 1024]) {
    my ($name, $want) = @$row;
    is(value_of($name), $want, "$name is $want");
}

# Names this platform lacks: declared, in the missing hash, and calling one
# says why.
for my $name (qw(SO_DONTLINGER AF_802 TCP_KEEPALIVE MSG_MAXIOVLEN SO_USELOOPBACK AF_WAN MSG_EOF SO_XSE TCP_STDURG)) {
    no strict 'refs';
    ok($missing->{$name}, "$name is in the missing hash");
    ok(!eval { &{"Socket::$name"}(); 1 } && $@ =~ /^Your vendor has not defined Socket macro $name, used at /,
       "calling $name explains that it is not defined") or print "# got: $@";
}
# Every name is either a constant with an integer value or a missing one.
my @neither = grep { !$missing->{$_} && (value_of($_) // '') !~ /^-?\d+$/ } @names;
ok(!@neither, 'every name is an integer constant or missing') or print "# neither: @neither\n";
is(scalar(@names), 117 + 46, 'the table has 163 integer names');

# The packed-address constants are 4 bytes each.
for my $row ([INADDR_ANY(), '00000000'], [INADDR_LOOPBACK(), '7f000001'], [INADDR_NONE(), 'ffffffff'],
             [INADDR_BROADCAST(), 'ffffffff']) {
    is(unpack('H*', $row->[0]), $row->[1], "a packed address is $row->[1]");
}

# Socket::constant for names without a constant.
for my $row (['SO_DONTLINGER', 'Your vendor has not defined Socket macro SO_DONTLINGER, used'],
             ['NOT_A_SOCKET_NAME', 'NOT_A_SOCKET_NAME is not a valid Socket macro'],
             ['so_dontlinger', 'so_dontlinger is not a valid Socket macro'],
             ['', ' is not a valid Socket macro']) {
    my ($name, $want) = @$row;
    my @r = Socket::constant($name);
    ok(@r == 1 && $r[0] eq $want, "constant('$name')") or print "# got (@r)\n";
}
my $wide = "AF_\x{263a}";
my @r = Socket::constant($wide);
ok(@r == 1 && $r[0] eq "$wide is not a valid Socket macro", 'constant of a wide name keeps its characters');

done_testing();
