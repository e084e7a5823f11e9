# A store by an ordinary user over an image of another: what opening the
# image for writing and writing it would do.  A new file of the user's
# cannot have the other's owner, so a writable image is written in place,
# in a sticky directory and elsewhere: it stays the other user's, with the
# set-id bits the file system leaves of a file written by another user.
# Needs root, to give files to another user.
use strict;
use warnings;
use Checks;
use Storable qw(store retrieve);

my ($user_uid, $user_gid) = (getpwnam('nobody'))[2, 3];
my ($setpriv) = grep { -x } '/usr/bin/setpriv', '/bin/setpriv';
plan(skip_all => 'needs root') if $> != 0;
plan(skip_all => 'needs the user nobody and setpriv') unless defined $user_uid && $setpriv;

my $dir = "/tmp/storable_owners_$$";
mkdir $dir or die "$dir: $!";
chmod 0755, $dir or die;
END { system('rm', '-rf', $dir) if defined $dir }

sub value_in { my ($file) = @_; my $back = eval { retrieve($file) }; return $back ? "@$back" : '' }
sub inode { my @st = stat $_[0]; return @st ? "$st[0]:$st[1]" : '' }
sub owner { my @st = stat $_[0]; return @st ? sprintf('%04o %d:%d', $st[2] & 07777, $st[4], $st[5]) : '' }

# Runs a script as nobody; what it prints.
sub as_user {
    my ($script, @args) = @_;
    open(my $out, '-|', $setpriv, "--reuid=$user_uid", "--regid=$user_gid", '--clear-groups',
         $^X, '-e', $script, @args) or die "$setpriv: $!";
    local $/;
    my $text = <$out>;
    close $out;
    return $text;
}

# Stores ["mine"] to each file; "stored" or the error, one line each.
my $storing = <<'END';
use Storable qw(store);
for my $file (@ARGV) {
    my $r = eval { store(['mine'], $file) };
    print $r ? "stored\n" : "failed: $! $@\n";
}
END
# Writes a byte to each file as open and write do; "wrote" or the error.
my $writing = <<'END';
use Fcntl qw(O_WRONLY);
for my $file (@ARGV) {
    my $ok = sysopen(my $fh, $file, O_WRONLY);
    $ok &&= syswrite($fh, 'x');
    print $ok ? "wrote\n" : "failed: $!\n";
}
END

# ---------------------------------------------------------------- a sticky directory
{
    my $shared = "$dir/shared";
    mkdir $shared or die;
    chmod 01777, $shared or die;
    my ($theirs, $twin, $own) = ("$shared/theirs", "$shared/twin", "$shared/own");
    for my $file ($theirs, $twin) {
        store(['old'], $file) or die;
        chmod 0666, $file or die;
    }
    my $before = inode($theirs);
    my $wrote = as_user($writing, $twin);
    is($wrote, "wrote\n", "another user's writable image in a sticky directory: open and write work");
    my $saw = as_user($storing, $theirs);
    ok($saw eq "stored\n" && value_in($theirs) eq 'mine', '... and so does a store') or diag($saw);
    ok(inode($theirs) eq $before && owner($theirs) eq '0666 0:0', '... written in place: the same file, its owner')
        or diag(owner($theirs));
    opendir(my $dh, $shared) or die;
    is(join(',', sort grep { !/^\.\.?$/ } readdir $dh), 'theirs,twin', '... nothing beside it');

    # The user's own image there is still replaced by a new file.
    $saw = as_user($storing, $own, $own);
    ok($saw eq "stored\nstored\n" && value_in($own) eq 'mine' && (stat $own)[4] == $user_uid,
       'the own image in a sticky directory: stored') or diag($saw);
}

# ---------------------------------------------------------------- set-id bits
# Root's set-id images in a directory the user may write: a new file of the
# user's cannot be root's, so the user's store writes each in place, as a
# plain write does; the twin written so shows what the file system leaves
# of the bits.
{
    my $open = "$dir/open";
    mkdir $open or die;
    chmod 0777, $open or die;
    my @modes = (04777, 02777, 06777, 0777);
    my (@images, @twins);
    for my $mode (@modes) {
        my $name = sprintf '%04o', $mode;
        for my $file ("$open/$name", "$open/$name-twin") {
            store(['old'], $file) or die;
            chmod $mode, $file or die;
        }
        push @images, "$open/$name";
        push @twins, "$open/$name-twin";
    }
    my $wrote = as_user($writing, @twins);
    my $saw = as_user($storing, @images);
    is($wrote, "wrote\n" x @twins, 'the twins are written as the user');
    is($saw, "stored\n" x @images, 'the images are stored as the user');
    for my $i (0 .. $#modes) {
        my $mode_left = (stat $twins[$i])[2] & 07777;
        is(owner($images[$i]), sprintf('%04o %d:%d', $mode_left, 0, 0),
           sprintf('a %04o image of root stored by the user: the bits a write leaves, still root\'s', $modes[$i]));
    }
}

done_testing();
