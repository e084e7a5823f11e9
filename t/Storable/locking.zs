# lock_store and lock_retrieve with other processes at work: a failed
# lock_store leaves what was there, a link it was given stays, and the
# first lock_store of an image, like any store, makes the whole image or
# none: a reader that comes meanwhile, or after the store was killed, is
# told plainly that there is none.
use strict;
use warnings;
use Checks;
use Errno qw(ENOENT);
use POSIX ();
use Storable qw(store lock_store lock_retrieve retrieve);

my $dir = "/tmp/storable_locking_$$";
mkdir $dir or die "$dir: $!";
END { system('rm', '-rf', $dir) if defined $dir }

sub entries {
    opendir(my $dh, $dir) or die "$dir: $!";
    return join ',', sort grep { $_ ne '.' && $_ ne '..' } readdir $dh;
}
sub value_in { my ($file) = @_; my $back = eval { retrieve($file) }; return $back ? "@$back" : '' }
sub clear { unlink map { "$dir/$_" } split /,/, entries() }

# Hooks that act while a lock_store is under way.  Meanwhile: another
# process stores the image (without the lock), then the store fails.
# Failing: the store fails.  Slow: the store waits for a while, so that a
# reader comes, then goes on.
my $other_store = 'use Storable qw(store); store(["theirs"], $ARGV[0]) or die';
sub Meanwhile::STORABLE_freeze {
    system($^X, '-e', $other_store, $Meanwhile::file) == 0 or die "the other store failed\n";
    die "refused\n";
}
sub Failing::STORABLE_freeze { die "refused\n" }
sub Slow::STORABLE_freeze {
    my ($self) = @_;
    open(my $fh, '>', "$dir/started") or die;
    close $fh;
    select(undef, undef, undef, 0.5);
    die "refused\n" if $self->{fail};
    return ('frozen');
}
sub Slow::STORABLE_thaw { my ($self, $cloning, $frozen) = @_; $self->{frozen} = $frozen }

# ---------------------------------------------------------------- a failed lock_store
# Each case runs twice: with the new files unnamed at first, and named from
# the start, as where the file system makes no unnamed files.
my $open = \&Storable::_image_open;
sub named_from_the_start {
    my ($named) = @_;
    no warnings 'redefine';
    *Storable::_image_open = sub { $open->($_[0], $named) };
}

# Name, what is there before, the value, what must hold afterwards.
$Meanwhile::file = "$dir/image";
for my $named (0, 1) {
    named_from_the_start($named);
    my $mode = $named ? ' (named new files)' : '';
    for my $row (
        ['a new image stored by another process meanwhile', sub { },
         [bless({}, 'Meanwhile')], sub { value_in("$dir/image") eq 'theirs' && entries() eq 'image' }],
        ['an old image replaced by another process meanwhile', sub { store(['old'], "$dir/image") or die },
         [bless({}, 'Meanwhile')], sub { value_in("$dir/image") eq 'theirs' && entries() eq 'image' }],
        ['a new image', sub { },
         [bless({}, 'Failing')], sub { entries() eq '' }],
        ['an old image', sub { store(['old'], "$dir/image") or die },
         [bless({}, 'Failing')], sub { value_in("$dir/image") eq 'old' && entries() eq 'image' }],
        ['a link that leads nowhere', sub { symlink('target', "$dir/image") or die },
         [bless({}, 'Failing')], sub { (readlink("$dir/image") // '') eq 'target' && entries() eq 'image' }],
        ['a link that leads nowhere, a refused value', sub { symlink('target', "$dir/image") or die },
         [sub { 1 }], sub { (readlink("$dir/image") // '') eq 'target' && entries() eq 'image' }],
    ) {
        my ($name, $before, $value, $after) = @$row;
        clear();
        $before->();
        my $stored = eval { lock_store($value, "$dir/image") };
        ok(!$stored && $@ ne '' && $after->(), "a failed lock_store, $name$mode: nothing of its own is left")
            or diag("$@ / " . entries());
    }
}
named_from_the_start(0);

# A link that leads nowhere leads to the image once a lock_store succeeds.
{
    clear();
    symlink('target', "$dir/image") or die;
    ok(eval { lock_store(['linked'], "$dir/image") } && (readlink("$dir/image") // '') eq 'target'
           && value_in("$dir/target") eq 'linked' && entries() eq 'image,target',
       'a lock_store through a link that leads nowhere: the image is where it leads');
}

# ---------------------------------------------------------------- a reader during the first lock_store
# The writer runs in a child; the reader starts once the writer's hook
# runs.  What the reader sees: "no such file" while the store is under way
# (never an empty file), the whole image once it succeeded.
my $missing = do { local $! = ENOENT; "$!" };
for my $row (['succeeds', 0], ['fails', 1]) {
    my ($how, $fail) = @$row;
    clear();
    my $pid = fork;
    die "fork: $!" unless defined $pid;
    unless ($pid) {
        my $ok = eval { lock_store([bless({ fail => $fail }, 'Slow'), 'whole'], "$dir/image") };
        POSIX::_exit($ok ? 0 : 1);
    }
    select(undef, undef, undef, 0.01) until -e "$dir/started" || waitpid($pid, POSIX::WNOHANG()) != 0;
    my $during = eval { lock_retrieve("$dir/image"); 'an image' } // $@;
    waitpid($pid, 0);
    my $status = $?;
    like($during, qr/^can't open \Q$dir\E\/image: \Q$missing\E at /,
         "a reader during the first lock_store, which $how: told there is no image yet");
    my $back = eval { lock_retrieve("$dir/image") };
    if ($fail) {
        ok($status != 0 && !$back && $@ =~ /^can't open .*: \Q$missing\E at / && entries() eq 'started',
           "after the first lock_store, which $how: still no image") or diag($@);
    } else {
        ok($status == 0 && $back && ref $back->[0] eq 'Slow' && $back->[0]{frozen} eq 'frozen'
               && $back->[1] eq 'whole',
           "after the first lock_store, which $how: the whole image") or diag($@);
    }
    unlink "$dir/started";
}

# The first lock_store of an image ended by a signal while its hook runs
# leaves no file under the image's name, as a plain store leaves none.
for my $signal ('TERM', 'KILL') {
    for my $call ('lock_store', 'store') {
        clear();
        my $pid = fork;
        die "fork: $!" unless defined $pid;
        unless ($pid) {
            no strict 'refs';
            eval { &{"Storable::$call"}([bless({}, 'Slow'), 'whole'], "$dir/image") };
            POSIX::_exit(0);
        }
        select(undef, undef, undef, 0.01) until -e "$dir/started" || waitpid($pid, POSIX::WNOHANG()) != 0;
        kill $signal, $pid;
        waitpid($pid, 0);
        my $killed = ($? & 127) == POSIX::SIGTERM() || ($? & 127) == POSIX::SIGKILL();
        ok($killed && entries() eq 'started', "the first $call of an image ended by SIG$signal leaves no file")
            or diag("status $?: ", entries());
        unlink "$dir/started";
    }
}

# A reader of an image that is empty is told so.
{
    clear();
    open(my $fh, '>', "$dir/image") or die;
    close $fh;
    ok(!eval { lock_retrieve("$dir/image"); 1 } && $@ =~ /^can't retrieve \Q$dir\E\/image: the file is empty at /,
       'lock_retrieve of an empty file says it is empty') or diag($@);
}

# Lock_stores one after another through the lock each see the last image.
{
    clear();
    ok(eval { lock_store(['one'], "$dir/image") && lock_store(['two'], "$dir/image") }
           && eval { lock_retrieve("$dir/image")->[0] } eq 'two' && entries() eq 'image',
       'lock_store twice, then lock_retrieve: the second image, nothing beside it');
}

done_testing();
