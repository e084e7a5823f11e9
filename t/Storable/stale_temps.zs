# Where the file system makes no unnamed files, a store names its new file
# "IMAGE.tmp-PID-N" from the start and clears those that killed stores of
# the same image left.  It clears only files a store made: a file of the
# user, or of another user, that merely has such a name stays.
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
sub value_in { my ($file) = @_; my $back = eval { retrieve($file) }; return $back ? "@$back" : '' }
sub write_file {
    my ($path, $bytes) = @_;
    open(my $fh, '>', $path) or die "$path: $!";
    binmode $fh;
    print {$fh} $bytes;
    close $fh or die;
}
sub read_file { my ($path) = @_; open(my $fh, '<', $path) or return undef; binmode $fh; local $/; <$fh> }

# A process id of no running process: a child that has ended.
my $dead = fork;
die "fork: $!" unless defined $dead;
POSIX::_exit(0) unless $dead;
waitpid($dead, 0);

no warnings 'redefine';
my $open = \&Storable::_image_open;
*Storable::_image_open = sub { $open->($_[0], 1) };
use warnings 'redefine';

my $image = "$dir/image";
store(['old'], $image) or die;
my $an_image = read_file($image);

# Stores killed by their own hook leave new files of their own: one killed
# before any byte of its image reached the file, then one after many had,
# which clears the first's.
my $killing = <<'END';
no warnings 'redefine';
my $open = \&Storable::_image_open;
*Storable::_image_open = sub { $open->($_[0], 1) };
package Kill;
sub STORABLE_freeze { kill 'KILL', $$; sleep 1 while 1 }
package main;
Storable::store(['x' x $ARGV[1], bless({}, 'Kill')], $ARGV[0]);
END
for my $size (1, 20000) {
    system($^X, '-MStorable', '-e', $killing, $image, $size);
    die "the store was not killed\n" unless ($? & 127) == 9;
}
my @left = grep { $_ ne 'image' } split /,/, entries();
ok(@left == 1 && $left[0] =~ /^image\.tmp-\d+-\d+$/, 'a killed store leaves its new file, clears one before')
    or diag(entries());

# Files that are not a store's, named as a new file of a store of a
# process that is gone: name, bytes, owner (when root gives it another).
my ($user_uid, $user_gid) = (getpwnam('nobody'))[2, 3];
my @theirs = (
    ["image.tmp-$dead-0", "notes of the user\n"],
    ["image.tmp-$dead-1", ''],
    ["image.tmp-$dead-2", substr($an_image, 0, 2)],
);
push @theirs, ["image.tmp-$dead-3", $an_image, $user_uid, $user_gid] if $> == 0 && defined $user_uid;
for my $file (@theirs) {
    my ($name, $bytes, $uid, $gid) = @$file;
    write_file("$dir/$name", $bytes);
    chown($uid, $gid, "$dir/$name") or die if defined $uid;
}

ok(eval { store(['new'], $image) } && value_in($image) eq 'new', 'the next store stores') or diag($@);
ok(!-e "$dir/$left[0]", 'it clears the new file the killed store left');
for my $file (@theirs) {
    my ($name, $bytes, $uid) = @$file;
    my $what = defined $uid ? "another user's copy of an image" : length $bytes ? 'a file' : 'an empty file';
    is(read_file("$dir/$name"), $bytes, "it keeps $what named like one ($name)");
}
skip('a file of another user needs root') unless $> == 0 && defined $user_uid;

done_testing();
