# What an edit killed between naming its new file and moving it onto the
# original can leave: a file whose name ends ".zarn-iPID-INO".  The next
# edit in that directory removes such a file only when its name holds its
# own inode number and a process that no longer runs, and it is a regular
# file of this user with one name; a file that merely looks like one stays.
use strict;
use warnings;
use Checks;
use Cwd ();
use POSIX ();

my $dir = "/tmp/inplace_leftovers_$$";
mkdir $dir or die "$dir: $!";
END { if (defined $dir) { system('rm', '-rf', $dir) } }
my $zarn = Cwd::abs_path($^X);

sub write_file { my ($name, $text) = @_; open(my $fh, '>', "$dir/$name") or die "$name: $!"; print $fh $text; close $fh or die }
sub inode { my @st = lstat("$dir/$_[0]") or die "$_[0]: $!"; return $st[1] }

# A process number no process has now: a child that has ended.
my $dead = fork();
die "fork: $!" unless defined $dead;
POSIX::_exit(0) unless $dead;
waitpid($dead, 0);

# Each leftover is made under a plain name, then moved to its marked name
# (a rename keeps the inode).
sub planted {
    my ($label, $pid, $own_inode) = @_;
    write_file("plant", "$label\n");
    my $ino = inode("plant") + ($own_inode ? 0 : 1);
    my $name = "f.txt.zarn-i$pid-$ino";
    rename("$dir/plant", "$dir/$name") or die "rename: $!";
    return $name;
}

write_file("f.txt", "one\n");
my $leftover = planted("killed edit", $dead, 1);
my $other_inode = planted("another inode", $dead, 0);
my $running = planted("running process", $$, 1);
my $two_names = planted("two names", $dead, 1);
link("$dir/$two_names", "$dir/second_name") or die "link: $!";

system($zarn, '-pi', '-e', 's/one/two/', "$dir/f.txt") == 0 or die "edit failed: $?";

open(my $fh, '<', "$dir/f.txt") or die;
is(scalar(<$fh>), "two\n", "the edit is made");
ok(!-e "$dir/$leftover", "the file of a killed edit is removed");
ok(-e "$dir/$other_inode", "a name that holds another inode stays");
ok(-e "$dir/$running", "a name that holds a running process stays");
ok(-e "$dir/$two_names", "a file with a second name stays");

opendir(my $dh, $dir) or die;
my @left = sort grep { !/^\./ } readdir $dh;
is("@left", join(' ', sort('f.txt', 'second_name', $other_inode, $running, $two_names)),
   "the edit leaves no file of its own");

done_testing();
