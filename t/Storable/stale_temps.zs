# The new files of stores that never finished.  Where the file system makes
# no unnamed files, a store names its new file "IMAGE.zarn-new-T-C" from
# the start (T a random token, C a check of the name) and holds a lock on
# it.  A later store removes such a file only when its name's check holds,
# it is a regular file of the user with one link, and nobody holds its
# lock; no file is removed because its name looks like a leftover: the
# user's own files named "IMAGE.tmp-..." stay, whatever numbers they hold.
use strict;
use warnings;
use Checks;
use POSIX ();
use Storable qw(store retrieve);

my $dir = "/tmp/storable_stale_$$";
mkdir $dir or die "$dir: $!";
chmod 0755, $dir or die;
END { system('rm', '-rf', $dir) if defined $dir }

sub entries {
    opendir(my $dh, $dir) or die "$dir: $!";
    return join ',', sort grep { $_ ne '.' && $_ ne '..' } readdir $dh;
}
sub value_in { my ($file) = @_; my $back = eval { retrieve($file) }; return ref $back eq 'ARRAY' ? "@$back" : '' }
sub write_new {
    my ($path, $bytes) = @_;
    sysopen(my $fh, $path, POSIX::O_WRONLY() | POSIX::O_CREAT() | POSIX::O_EXCL()) or die "$path: $!";
    binmode $fh;
    print {$fh} $bytes;
    close $fh or die;
}
sub read_file { my ($path) = @_; open(my $fh, '<', $path) or return undef; binmode $fh; local $/; <$fh> }
# Gives the file `from` the name `to`, which must be new: a plant never
# takes the place of another file.
sub plant { my ($from, $to) = @_; link("$dir/$from", "$dir/$to") or die "link $from -> $to: $!" }

# A process id of no running process: a child that has ended.
my $dead = fork;
die "fork: $!" unless defined $dead;
POSIX::_exit(0) unless $dead;
waitpid($dead, 0);

my $open = \&Storable::_image_open;
sub named_from_the_start {
    my ($named) = @_;
    no warnings 'redefine';
    *Storable::_image_open = sub { $open->($_[0], $named) };
}

# ---------------------------------------------------------------- files of the user
# The user's images and files named as a store of another system might
# name its temporaries stay, with unnamed new files and named ones.
my $running = getppid();
for my $named (0, 1) {
    named_from_the_start($named);
    system('rm', '-rf', glob("$dir/*"));
    store({ m => 1 }, "$dir/sales.tmp-2024-12") or die;
    store({ m => 2 }, "$dir/sales.tmp-2025-01") or die;
    write_new("$dir/image.tmp-$running-0", '');
    chmod 0, "$dir/image.tmp-$running-0" or die;
    write_new("$dir/image.tmp-$dead-1", "notes\n");
    ok(store({ s => 1 }, "$dir/sales") && store(['x'], "$dir/image"), "stores beside the user's files ($named)");
    my $kept = join ',', map { my $v = eval { retrieve("$dir/sales.tmp-$_") }; $v ? $v->{m} : 'gone' } '2024-12', '2025-01';
    is($kept, '1,2', "the user's images named like temporaries stay (named new files: $named)");
    is(entries(), join(',', sort 'image', "image.tmp-$dead-1", "image.tmp-$running-0", 'sales', 'sales.tmp-2024-12',
                             'sales.tmp-2025-01'),
       "and so do the files named like temporaries of a store (named new files: $named)");
}

# ---------------------------------------------------------------- new files left by killed stores
named_from_the_start(1);
system('rm', '-rf', glob("$dir/*"));
my $image = "$dir/image";
store(['old'], $image) or die;
my $killing = <<'END';
my $open = \&Storable::_image_open;
{ no warnings 'redefine'; *Storable::_image_open = sub { $open->($_[0], 1) } }
package Kill;
sub STORABLE_freeze { kill 'KILL', $$; sleep 1 while 1 }
package main;
Storable::store(['x' x $ARGV[1], bless({}, 'Kill')], $ARGV[0]);
END
# Each killed store leaves its new file (and clears the one before); each
# is kept aside under a plain name.
my @left;
for my $n (1 .. 5) {
    system($^X, '-MStorable', '-e', $killing, $image, $n == 1 ? 20000 : 1);
    die "the store was not killed\n" unless ($? & 127) == 9;
    my @new = grep { $_ ne 'image' && !/^held-/ } split /,/, entries();
    ok(@new == 1 && $new[0] =~ /^image\.zarn-new-[0-9a-f]{16}-[0-9a-f]{8}$/, "killed store $n leaves its new file")
        or diag(entries());
    plant($new[0], "held-$n");
    unlink "$dir/$new[0]" or die;
    push @left, $new[0];
}

# What a later store finds: a file under such a name that nobody holds;
# one with a second name; one a running process holds (as a store at work
# in another pid namespace would); a name whose check does not hold; one
# of another user (as root).
plant('held-1', $left[0]);
plant('held-2', $left[1]);
plant('held-2', 'second_name');
plant('held-3', $left[2]);
(my $bad_check = $left[0]) =~ s/(.)\z/$1 eq '0' ? '1' : '0'/e;
plant('held-4', $bad_check);
my @stay = ($left[1], 'second_name', $left[2], $bad_check);
my ($user_uid, $user_gid) = (getpwnam('nobody'))[2, 3];
if ($> == 0 && defined $user_uid) {
    plant('held-5', $left[3]);
    chown($user_uid, $user_gid, "$dir/$left[3]") or die;
    push @stay, $left[3];
}
unlink map { "$dir/held-$_" } 1 .. 5;

pipe(my $ready_r, my $ready_w) or die;
pipe(my $done_r, my $done_w) or die;
my $holder = fork;
die "fork: $!" unless defined $holder;
unless ($holder) {
    close $ready_r;
    close $done_w;
    open(my $fh, '<', "$dir/$left[2]") or POSIX::_exit(1);
    flock($fh, 2) or POSIX::_exit(1);
    syswrite($ready_w, 'r');
    sysread($done_r, my $buf, 1);
    POSIX::_exit(0);
}
close $ready_w;
close $done_r;
sysread($ready_r, my $buf, 1) == 1 or die "the holder failed\n";

ok(eval { store(['new'], $image) } && value_in($image) eq 'new', 'the next store stores') or diag($@);
ok(!-e "$dir/$left[0]", 'it removes the new file nobody holds');
is(entries(), join(',', sort 'image', @stay), 'it leaves every other file');
close $done_w;
waitpid($holder, 0);

# ---------------------------------------------------------------- a store at work
# A store whose hook waits while another store of the image runs: its new
# file is left alone and it finishes.
system('rm', '-rf', glob("$dir/*"));
store(['old'], $image) or die;
pipe($ready_r, $ready_w) or die;
pipe($done_r, $done_w) or die;
my $slow = fork;
die "fork: $!" unless defined $slow;
unless ($slow) {
    close $ready_r;
    close $done_w;
    no warnings 'once';
    *Wait::STORABLE_freeze = sub { syswrite($ready_w, 'r'); sysread($done_r, my $b, 1); return ('') };
    my $ok = eval { store(['slow', bless({}, 'Wait')], $image) };
    POSIX::_exit($ok ? 0 : 1);
}
close $ready_w;
close $done_r;
sysread($ready_r, $buf, 1) == 1 or die "the slow store failed\n";
ok(store(['quick'], $image) && value_in($image) eq 'quick', 'a store while another is at work stores');
close $done_w;
waitpid($slow, 0);
ok($? == 0 && entries() eq 'image', 'and the store at work finishes, nothing left beside the image')
    or diag("status $?: " . entries());

done_testing();
