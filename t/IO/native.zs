# The native subs of IO: blocking, positions, the temporary file, poll,
# ungetc, the error indicators, flush and sync, the buffer subs, sockatmark,
# the constants and the usage checks.
use strict;
use Checks;
use IO ();
use Fcntl qw(F_GETFL O_NONBLOCK);

sub dies_like {
    my ($code, $want, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && index($@, $want) == 0, $what) or print "# got '$@'\n";
}
# The C library's text of EINVAL.
my $EINVAL = do { local $! = 22; "$!" };
sub fails_einval {
    my ($got, $what) = @_;
    my $why = "$!";
    ok(!defined $got && $why eq $EINVAL, $what) or print "# got ", defined $got ? "'$got'" : "undef ($why)", "\n";
}
sub nonblocking { my ($fh) = @_; (fcntl($fh, F_GETFL, 0) & O_NONBLOCK) ? 1 : 0 }

my $dir = "/tmp/io-native-$$";
mkdir $dir or die "mkdir $dir: $!";
END { system('rm', '-rf', $dir) if defined $dir && -d $dir }
my $file = "$dir/data";
{ open my $fh, '>', $file or die; print $fh "line one\nline two\nline three\n"; close $fh }

# blocking: the previous state, checked against the descriptor's flags.
pipe(my $r, my $w) or die "pipe: $!";
is(IO::Handle::blocking($r), 1, 'blocking($fh) on a blocking pipe is 1');
is(nonblocking($r), 0, 'and changes nothing');
is(IO::Handle::blocking($r, 0), 1, 'blocking($fh, 0) returns the old state 1');
is(nonblocking($r), 1, 'and makes the descriptor non-blocking');
is(IO::Handle::blocking($r, 0), 0, 'a second blocking($fh, 0) returns 0');
is(IO::Handle::blocking($r, 1), 0, 'blocking($fh, 1) returns 0');
is(nonblocking($r), 0, 'and makes it blocking again');
is(IO::Handle::blocking($r, 'yes'), 1, 'any true value means blocking');
open my $closed, '<', $file or die;
close $closed;
ok(!defined IO::Handle::blocking($closed), 'blocking on a closed handle is undef');

# poll: the ready count, with the returned events written back.
{
    my ($fd, $mask) = (fileno($r), IO::Poll::POLLIN());
    is(IO::Poll::_poll(0, $fd, $mask), 0, '_poll on an empty pipe: nothing ready');
    is($mask, 0, 'and the mask argument holds no events');
    syswrite($w, "x");
    $mask = IO::Poll::POLLIN();
    is(IO::Poll::_poll(0, $fd, $mask), 1, '_poll on a readable pipe returns 1');
    is($mask, IO::Poll::POLLIN(), 'and sets the mask argument to the returned events');
    my ($wfd, $wmask) = (fileno($w), IO::Poll::POLLOUT());
    $mask = IO::Poll::POLLIN();
    is(IO::Poll::_poll(0, $fd, $mask, $wfd, $wmask), 2, 'two ready descriptors');
    is("$mask $wmask", IO::Poll::POLLIN() . ' ' . IO::Poll::POLLOUT(), 'each with its events');
    is(IO::Poll::_poll(0), 0, '_poll without pairs returns 0');
    my ($bad, $bmask) = (999, IO::Poll::POLLIN());
    is(IO::Poll::_poll(0, $bad, $bmask), 1, 'a descriptor that is not open is ready');
    is($bmask, IO::Poll::POLLNVAL(), 'with POLLNVAL');
}

# Positions: getpos makes 8 bytes that setpos takes back; nothing else.
open my $in, '<', $file or die;
my $start = IO::Seekable::getpos($in);
is(length $start, 8, 'getpos gives 8 bytes');
my $first = <$in>;
my $pos = IO::Seekable::getpos($in);
is(unpack('Q', $pos), length $first, 'holding the offset in machine order');
my $second = <$in>;
is(IO::Seekable::setpos($in, $pos), '0 but true', 'setpos succeeds with "0 but true"');
is(scalar <$in>, $second, 'and reads go on from there');
is(IO::Seekable::setpos($in, $start), '0 but true', 'back to the start');
is(scalar <$in>, $first, 'reads the first line again');
fails_einval(IO::Seekable::setpos($in, "1234567"), 'setpos with 7 bytes: undef, EINVAL');
fails_einval(IO::Seekable::setpos($in, "123456789"), 'setpos with 9 bytes: undef, EINVAL');
fails_einval(IO::Seekable::setpos($in, undef), 'setpos with undef: undef, EINVAL');
fails_einval(IO::Seekable::getpos($closed), 'getpos on a closed handle: undef, EINVAL');
fails_einval(IO::Seekable::setpos($closed, $start), 'setpos on a closed handle: undef, EINVAL');

# ungetc, error, clearerr.
{
    open my $fh, '<', $file or die;
    is(IO::Handle::ungetc($fh, ord 'Z'), ord 'Z', 'ungetc returns the byte');
    is(getc($fh), 'Z', 'which is read next');
    is(getc($fh), 'l', 'then the file');
    is(IO::Handle::error($fh), 0, 'error on a good handle is 0');
    1 while <$fh>;
    ok(eof($fh), 'at the end of the file');
    is(IO::Handle::clearerr($fh), 0, 'clearerr returns 0');
    is(IO::Handle::ungetc($closed, 65), -1, 'ungetc on a closed handle is -1');
    open my $out, '>', "$dir/written" or die;
    print $out "a";
    is(IO::Handle::ungetc($out, ord 'x'), -1, 'ungetc on a handle open only for writing is -1');
    print $out "b";
    close $out;
    open my $back, '<', "$dir/written" or die;
    is(scalar <$back>, 'ab', 'and what was written is kept');
    is(IO::Handle::error($closed), -1, 'error on a closed handle is -1');
    is(IO::Handle::clearerr($closed), -1, 'clearerr on a closed handle is -1');
    is(IO::Handle::untaint($fh), 0, 'untaint returns 0');
}

# flush and sync need an output stream.
{
    open my $out, '>', "$dir/out" or die;
    print $out "pending";
    is(-s "$dir/out", 0, 'the text waits in the buffer');
    is(IO::Handle::flush($out), '0 but true', 'flush succeeds with "0 but true"');
    is(-s "$dir/out", 7, 'and writes it');
    is(IO::Handle::sync($out), '0 but true', 'sync succeeds with "0 but true"');
    fails_einval(IO::Handle::flush($in), 'flush on a handle open for reading: undef, EINVAL');
    fails_einval(IO::Handle::sync($in), 'sync on a handle open for reading: undef, EINVAL');
    my @r = IO::Handle::setbuf($in, undef);
    ok(@r == 0, 'setbuf on a read-only handle returns an empty list');
    dies_like(sub { IO::Handle::setbuf($out, undef) }, 'IO::Handle::setbuf not implemented on this architecture',
              'setbuf on a writable handle croaks');
    dies_like(sub { IO::Handle::setvbuf($out, undef, 0, 0) }, 'IO::Handle::setvbuf not implemented on this architecture',
              'setvbuf croaks');
    dies_like(sub { IO::Handle::setvbuf($out) }, 'Usage: IO::Handle::setvbuf(handle, buf, type, size)',
              'setvbuf with one argument: its own usage');
    close $out;
}

# The temporary file: an IO::File object, unlinked, its glob in no symbol table.
{
    my %before = map { $_ => 1 } keys %IO::File::;
    my $tmp = IO::File::new_tmpfile();
    is(ref $tmp, 'IO::File', 'new_tmpfile gives an IO::File object');
    ok(!grep({ !$before{$_} } keys %IO::File::), 'its glob has no name in %IO::File::');
    is((stat $tmp)[3], 0, 'the file has no name left');
    print $tmp "kept\n";
    seek($tmp, 0, 0);
    is(scalar <$tmp>, "kept\n", 'it is open for reading and writing');
    my $mine = IO::File::new_tmpfile('My::Tmp');
    is(ref $mine, 'My::Tmp', 'blessed into the package given');
    dies_like(sub { IO::File::new_tmpfile(1, 2) }, 'Usage: IO::File::new_tmpfile(packname = "IO::File")',
              'new_tmpfile with two arguments');
}

# sockatmark, on a socket and on a file (this platform's answers, as python3's
# ctypes call of the C library's sockatmark gives them).
socketpair(my $s1, my $s2, 1, 1, 0) or die "socketpair: $!";
is(IO::Socket::sockatmark($s1), '0 but true', 'sockatmark on a socket not at the mark');
ok(!defined IO::Socket::sockatmark($in), 'sockatmark on a file fails');

# Constants: this platform's values (python3's select module, C's stdio.h).
for my $row (
    ['IO::Poll::POLLIN', 1], ['IO::Poll::POLLPRI', 2], ['IO::Poll::POLLOUT', 4],
    ['IO::Poll::POLLERR', 8], ['IO::Poll::POLLHUP', 16], ['IO::Poll::POLLNVAL', 32],
    ['IO::Poll::POLLRDNORM', 64], ['IO::Poll::POLLRDBAND', 128], ['IO::Poll::POLLWRNORM', 256],
    ['IO::Poll::POLLWRBAND', 512], ['IO::Poll::POLLNORM', 64],
    ['IO::Handle::_IOFBF', 0], ['IO::Handle::_IOLBF', 1], ['IO::Handle::_IONBF', 2],
    ['IO::Handle::SEEK_SET', 0], ['IO::Handle::SEEK_CUR', 1], ['IO::Handle::SEEK_END', 2],
) {
    my ($name, $want) = @$row;
    no strict 'refs';
    is(&{$name}(), $want, "$name is $want");
    is(prototype($name), '', "$name is a constant sub");
}

# Usage messages.
for my $row (
    [sub { IO::Seekable::getpos() }, 'IO::Seekable::getpos(handle)'],
    [sub { IO::Seekable::setpos($in) }, 'IO::Seekable::setpos(handle, pos)'],
    [sub { IO::Poll::_poll() }, 'IO::Poll::_poll(timeout, ...)'],
    [sub { &IO::Handle::blocking() }, 'IO::Handle::blocking(handle, blk=-1)'],
    [sub { &IO::Handle::blocking($in, 1, 2) }, 'IO::Handle::blocking(handle, blk=-1)'],
    [sub { IO::Handle::ungetc($in) }, 'IO::Handle::ungetc(handle, c)'],
    [sub { IO::Handle::error() }, 'IO::Handle::error(handle)'],
    [sub { IO::Handle::clearerr($in, 1) }, 'IO::Handle::clearerr(handle)'],
    [sub { IO::Handle::untaint() }, 'IO::Handle::untaint(handle)'],
    [sub { IO::Handle::flush() }, 'IO::Handle::flush(handle)'],
    [sub { IO::Handle::sync() }, 'IO::Handle::sync(handle)'],
    [sub { IO::Handle::setbuf() }, 'IO::Handle::setbuf(handle, ...)'],
    [sub { &IO::Socket::sockatmark() }, 'IO::Socket::sockatmark(sock)'],
) {
    my ($code, $usage) = @$row;
    dies_like($code, "Usage: $usage", "usage of $usage");
}
is(prototype('IO::Handle::blocking'), '$;$', 'blocking has the prototype $;$');
is(prototype('IO::Socket::sockatmark'), '$', 'sockatmark has the prototype $');
ok(!defined prototype('IO::Handle::flush'), 'flush has none');
dies_like(sub { IO::Handle::flush('no such handle') }, 'Bad filehandle', 'a value that is no handle croaks');

done_testing();
