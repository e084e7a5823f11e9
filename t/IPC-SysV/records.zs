# IPC::SysV: packing and unpacking the control records of the three stat
# classes, checked through the IPC operators themselves (the kernel fills
# the records), and the croaks for wrong classes and lengths.
use strict;
use Checks;
use IPC::SysV qw(IPC_PRIVATE IPC_CREAT IPC_STAT IPC_SET IPC_RMID IPC_NOWAIT S_IRUSR S_IWUSR S_IRWXU SETVAL);
use IPC::Msg;
use IPC::Semaphore;
use IPC::SharedMem;

sub croaks {
    my ($code, $pattern, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && scalar($@ =~ $pattern), $what) or print "# got: ", $ok ? $@ : "no croak\n";
}

# Record sizes and offsets of this platform (glibc, x86-64 Linux): the
# permission part starts with the key, so uid is at 4.
my %size = ('IPC::Msg::stat' => 120, 'IPC::Semaphore::stat' => 104, 'IPC::SharedMem::stat' => 112);
my %fields = (
    'IPC::Msg::stat'       => [12, [4, 'L'], [8, 'L'], [12, 'L'], [16, 'L'], [20, 'L'], [80, 'Q'], [88, 'Q'],
                               [96, 'l'], [100, 'l'], [48, 'q'], [56, 'q'], [64, 'q']],
    'IPC::Semaphore::stat' => [8, [4, 'L'], [8, 'L'], [12, 'L'], [16, 'L'], [20, 'L'], [64, 'q'], [48, 'q'], [80, 'Q']],
    'IPC::SharedMem::stat' => [12, [4, 'L'], [8, 'L'], [12, 'L'], [16, 'L'], [20, 'L'], [48, 'Q'], [84, 'l'],
                               [80, 'l'], [88, 'Q'], [56, 'q'], [64, 'q'], [72, 'q']],
);

for my $class (sort keys %size) {
    my ($count, @layout) = @{ $fields{$class} };
    # Distinct values, some negative for the signed fields, some past 32 bits.
    my @values = map { 1000 + 17 * $_ } 0 .. $count - 1;
    $values[$_] = -5 - $_ for grep { $layout[$_][1] =~ /^[lq]$/ } 0 .. $#layout;
    $values[$_] = 2**40 + $_ for grep { $layout[$_][1] eq 'Q' } 0 .. $#layout;
    my $record = $class->new(@values)->pack;
    is(length $record, $size{$class}, "$class packs $size{$class} bytes");
    my $want = "\0" x $size{$class};
    for my $i (0 .. $#layout) {
        my ($offset, $code) = @{ $layout[$i] };
        my $bytes = pack($code, $values[$i]);
        substr($want, $offset, length $bytes) = $bytes;
    }
    ok($record eq $want, "$class puts each element into its field") or print "# got ", unpack('H*', $record), "\n";
    my $object = $class->new(('junk') x 3);
    my $back = $object->unpack($record);
    ok($back == $object && @$object == $count, "unpack fills $count elements and returns the object");
    is("@$object", "@values", "$class round-trips its values");

    my $partial = bless [10, 20, 30], $class;
    my $packed = $partial->pack;
    ok($packed eq substr(pack('x4LLL', 10, 20, 30) . "\0" x $size{$class}, 0, $size{$class}),
       "$class with 3 elements sets uid, gid and cuid, every other byte 0");

    # Wider values are cut to the field.
    my $wide = bless [2**32 + 7, -1], $class;
    my @cut = unpack('x4LL', $wide->pack);
    is("@cut", '7 4294967295', 'values are cut to the width of their field');

    croaks(sub { $object->unpack('x' x ($size{$class} - 1)) },
           qr/^Bad arg length for \Q$class\E, length is @{[$size{$class} - 1]}, should be $size{$class} /,
           "$class unpack of a record one byte short");
    croaks(sub { $object->unpack('x' x ($size{$class} + 1)) }, qr/length is @{[$size{$class} + 1]}, should be $size{$class} /,
           "$class unpack of a record one byte long");
    no strict 'refs';
    croaks(sub { &{"${class}::pack"}(bless [], 'Other') }, qr/^Method pack not called a \Q$class\E object /,
           "$class pack of another class");
    croaks(sub { &{"${class}::unpack"}([], $record) }, qr/^Method unpack not called a \Q$class\E object /,
           "$class unpack of an unblessed array");
    croaks(sub { &{"${class}::pack"}(bless {}, $class) }, qr/^Method pack not called a \Q$class\E object /,
           "$class pack of a hash blessed into the class");
    croaks(sub { &{"${class}::pack"}('IPC::Msg::stat') }, qr/^Method pack not called/, "$class pack of a plain string");
    croaks(sub { &{"${class}::pack"}() }, qr/^Usage: \Q${class}::pack(obj)\E /, "$class pack usage");
    croaks(sub { &{"${class}::unpack"}($object) }, qr/^Usage: \Q${class}::unpack(obj, ds)\E /, "$class unpack usage");
}

# The kernel's records, read through the operators and unpacked.
my $queue = IPC::Msg->new(IPC_PRIVATE, IPC_CREAT | S_IRUSR | S_IWUSR);
my $sem = IPC::Semaphore->new(IPC_PRIVATE, 3, IPC_CREAT | S_IRWXU);
my $shm = IPC::SharedMem->new(IPC_PRIVATE, 5000, IPC_CREAT | S_IRUSR | S_IWUSR);
END { $queue->remove if $queue && defined $queue->id; $sem->remove if $sem && defined $sem->id;
      $shm->remove if $shm && defined $shm->id }
ok($queue && $sem && $shm, 'a queue, a semaphore set and a segment of our own') or die "# IPC refused: $!";

my $uid = $> + 0;
my $gid = (split ' ', $))[0];
my $q = $queue->stat;
is(join(' ', @$q[0 .. 4]), "$uid $gid $uid $gid " . (S_IRUSR | S_IWUSR), 'the queue belongs to us with mode 0600');
$queue->snd(3, 'abc') or die "msgsnd: $!";
$q = $queue->stat;
is($q->qnum, 1, 'one message queued');
is($q->lspid, $$, 'the last sender is this process');
ok($q->stime > 0 && $q->rtime == 0, 'a send time, no receive time yet');
is($queue->rcv(my $text, 10, 0, IPC_NOWAIT), 3, 'the message comes back with its type');
is($text, 'abc', 'and its text');
is($queue->stat->lrpid, $$, 'the last receiver is this process');
# IPC_SET with a packed record: the kernel takes the new mode.
$q = $queue->stat;
$q->mode(S_IRUSR);
ok(msgctl($queue->id, IPC_SET, $q->pack), 'IPC_SET with a packed record');
is($queue->stat->mode & 0777, S_IRUSR, 'the kernel took the new mode');

my $s = $sem->stat;
is($s->nsems, 3, 'the semaphore set has 3 semaphores');
is($s->mode & 0777, S_IRWXU, 'with mode 0700');
ok(semctl($sem->id, 1, SETVAL, 5), 'SETVAL');
ok($sem->stat->ctime >= $s->ctime, 'the change time does not go back');

my $m = $shm->stat;
is($m->segsz, 5000, 'the segment has 5000 bytes');
is($m->cpid, $$, 'the creator is this process');
is($m->nattch, 0, 'nothing is attached yet');
$shm->attach or die "shmat: $!";
is($shm->stat->nattch, 1, 'one attachment after shmat');
is($shm->stat->lpid, $$, 'the last attaching process is this one');
$shm->detach;
is($shm->stat->nattch, 0, 'none after shmdt');

done_testing();
