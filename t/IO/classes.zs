# The IO classes as scripts use them: IO::File->new with modes, the
# IO::Handle methods on objects and on plain handles, IO::Seekable, the
# temporary file and IO::Poll.
use strict;
use Checks;
use IO::File;
use IO::Handle;
use IO::Poll qw(POLLIN POLLOUT);
use Fcntl qw(O_WRONLY O_CREAT O_TRUNC);

sub slurp { my ($name) = @_; open my $fh, '<', $name or return undef; local $/; my $text = <$fh>; $text }

my $dir = "/tmp/io-classes-$$";
mkdir $dir or die "mkdir $dir: $!";
END { system('rm', '-rf', $dir) if defined $dir && -d $dir }
my $file = "$dir/f";

# Modes of new and open.
for my $row (
    # mode, text already in the file, text printed, file afterwards
    ['w',  'old', 'new', 'new'],
    ['>',  'old', 'new', 'new'],
    ['a',  'old', '+',   'old+'],
    ['>>', 'old', '+',   'old+'],
    ['r+', 'old', 'N',   'Nld'],
    ['+<', 'old', 'N',   'Nld'],
    ['w+', 'old', 'x',   'x'],
    [O_WRONLY | O_CREAT | O_TRUNC, 'old', 'sys', 'sys'],
) {
    my ($mode, $before, $printed, $after) = @$row;
    { open my $fh, '>', $file or die; print $fh $before; close $fh }
    my $fh = IO::File->new($file, $mode);
    ok($fh, "new with mode $mode") or next;
    $fh->print($printed);
    $fh->close;
    is(slurp($file), $after, "mode $mode writes as expected");
}
{
    open my $fh, '>', $file or die;
    print $fh "one\ntwo\nthree\n";
    close $fh;
}
my $fh = IO::File->new($file, 'r');
is(ref $fh, 'IO::File', "IO::File->new(\$name, 'r') gives an object");
ok($fh->opened, 'opened');
is($fh->getline, "one\n", 'getline');
is($fh->input_line_number, 1, 'input_line_number');
my @rest = $fh->getlines;
is(join('', @rest), "two\nthree\n", 'getlines');
ok($fh->eof, 'eof');
ok($fh->close, 'close');
ok(!$fh->opened, 'not opened after close');
ok(!defined IO::File->new("$dir/no/such", 'r'), 'new on a missing file is undef');
ok(!defined eval { IO::File->new($file, 'q') }, 'a bad mode croaks');
ok($@ =~ /^IO::Handle: bad open mode: q/, 'naming the mode') or print "# $@";
is(ref IO::File->new, 'IO::File', 'new without a name');
is(IO::File->new($file)->getline, "one\n", 'a name without a mode is read');
{
    my $odd = "$dir/ file with <spaces";
    my $out = IO::File->new($odd, 'w') or die "$odd: $!";
    $out->print("safe");
    $out->close;
    is(slurp($odd), 'safe', 'with a mode the name is only a name');
}

# Seekable.
$fh = IO::File->new($file, 'r');
$fh->getline;
is($fh->tell, 4, 'tell');
ok($fh->seek(0, SEEK_SET), 'seek to the start');
is($fh->getline, "one\n", 'reads from there');
my $pos = $fh->getpos;
my $line = $fh->getline;
$fh->setpos($pos);
is($fh->getline, $line, 'getpos and setpos come back to a place');
ok($fh->seek(-6, SEEK_END), 'seek from the end');
is($fh->getline, "three\n", 'reads the last line');
is(IO::Seekable::SEEK_CUR(), 1, 'SEEK_CUR through IO::Seekable');

# Methods on plain handles and objects.
{
    pipe(my $r, my $w) or die;
    is($w->autoflush(1), 0, 'autoflush on a plain handle, the previous value');
    $w->print("a");
    $w->printf("%03d", 7);
    $w->write("xyz", 2, 1);
    $w->close;
    is(join('', <$r>), 'a007yz', 'print, printf and write');
}
{
    my $out = IO::File->new("$dir/flush", 'w');
    $out->print("buffered");
    is(-s "$dir/flush", 0, 'the text waits in the buffer');
    ok($out->flush, 'flush');
    is(-s "$dir/flush", 8, 'and writes it');
    $out->autoflush;
    $out->print("!");
    is(-s "$dir/flush", 9, 'autoflush writes each print');
    $out->printflush("?");
    is(-s "$dir/flush", 10, 'printflush');
    ok($out->sync, 'sync');
    is($out->fileno, fileno($out), 'fileno');
}
{
    my $dup = IO::Handle->new_from_fd(fileno(STDERR), 'w');
    ok($dup && $dup->opened, 'new_from_fd on a descriptor');
    is($dup->fileno, fileno(STDERR), 'shares the descriptor');
    my $again = IO::Handle->new;
    ok($again->fdopen(\*STDERR, 'w'), 'fdopen on a handle');
}
{
    my $in = IO::File->new($file, '<');
    is($in->blocking, 1, 'blocking on an object');
    is($in->ungetc(ord 'Q'), ord 'Q', 'ungetc');
    is($in->getc, 'Q', 'getc gives it back');
    is($in->error, 0, 'error');
    is($in->clearerr, 0, 'clearerr');
    my $buf = '';
    is($in->read($buf, 3), 3, 'read');
    is($buf, 'one', 'reads the bytes');
    $in->binmode;
    my @st = $in->stat;
    is($st[7], 14, 'stat');
}

# The temporary file.
{
    my $tmp = IO::File->new_tmpfile;
    is(ref $tmp, 'IO::File', 'new_tmpfile');
    $tmp->print("temp\n");
    $tmp->seek(0, 0);
    is($tmp->getline, "temp\n", 'reads back what it wrote');
}

# IO::Poll.
{
    pipe(my $r, my $w) or die;
    my $poll = IO::Poll->new;
    $poll->mask($r => POLLIN);
    $poll->mask($w => POLLOUT);
    is($poll->mask($r), POLLIN, 'mask reads back');
    is($poll->poll(0), 1, 'only the writer is ready');
    is($poll->events($w), POLLOUT, 'with POLLOUT');
    is($poll->events($r), 0, 'the reader has no events');
    syswrite($w, 'x');
    is($poll->poll(0), 2, 'both ready after a write');
    is(join(',', map { fileno $_ } $poll->handles(POLLIN)), fileno($r), 'handles(POLLIN)');
    $poll->remove($w);
    is(scalar(() = $poll->handles), 1, 'remove');

    # A missing handle is the caller's usage error, reported at the call.
    for my $case (['mask', __LINE__, sub { $poll->mask() }, '$poll->mask(HANDLE [, MASK])'],
                  ['mask with a mask', __LINE__, sub { $poll->mask(undef, POLLIN) }, '$poll->mask(HANDLE [, MASK])'],
                  ['events', __LINE__, sub { $poll->events(undef) }, '$poll->events(HANDLE)'],
                  ['remove', __LINE__, sub { $poll->remove() }, '$poll->remove(HANDLE)']) {
        my ($what, $line, $call, $usage) = @$case;
        eval { $call->() };
        is($@, "Usage: $usage at classes.zs line $line.\n", "$what without a handle");
    }
    is(scalar(() = $poll->handles), 1, 'the failed calls changed nothing');
}

done_testing();
