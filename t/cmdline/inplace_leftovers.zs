# What edits and stores that never finished can leave beside a file: a new
# file named "NAME.zarn-new-T-C" (T a random token, C a check of the name),
# which its maker locks while it runs.  The next edit in that directory
# removes such a file only when its name's check holds, it is a regular
# file of this user with one name, and nobody holds its lock; a file that
# merely looks like one stays, whatever numbers its name holds.  Every
# file is planted under a name that must be new, so a plant never takes
# another's place.
use strict;
use warnings;
use Checks;
use Cwd ();
use POSIX ();

my $dir = "/tmp/inplace_leftovers_$$";
mkdir $dir or die "$dir: $!";
END { if (defined $dir) { system('rm', '-rf', $dir) } }
my $zarn = Cwd::abs_path($^X);

sub write_new {
    my ($name, $text) = @_;
    sysopen(my $fh, "$dir/$name", POSIX::O_WRONLY() | POSIX::O_CREAT() | POSIX::O_EXCL()) or die "$name: $!";
    print $fh $text;
    close $fh or die;
}
sub entries { opendir(my $dh, $dir) or die; return sort grep { !/^\./ } readdir $dh }
sub plant { my ($from, $to) = @_; link("$dir/$from", "$dir/$to") or die "link $from -> $to: $!" }
sub inode { my @st = lstat("$dir/$_[0]") or die "$_[0]: $!"; return $st[1] }

# A process number no process has now: a child that has ended.
my $dead = fork();
die "fork: $!" unless defined $dead;
POSIX::_exit(0) unless $dead;
waitpid($dead, 0);

write_new('f.txt', "one\n");

# Stores of f.txt killed before they finished, with their new files named
# from the start: each leaves its new file (and clears the one before),
# which is kept aside under a plain name.
my $killing = <<'END';
my $open = \&Storable::_image_open;
{ no warnings 'redefine'; *Storable::_image_open = sub { $open->($_[0], 1) } }
package Kill;
sub STORABLE_freeze { kill 'KILL', $$; sleep 1 while 1 }
package main;
Storable::store([bless({}, 'Kill')], $ARGV[0]);
END
my @left;
for my $n (1 .. 3) {
    system($zarn, '-MStorable', '-e', $killing, "$dir/f.txt");
    die "the store was not killed\n" unless ($? & 127) == 9;
    my @new = grep { /\.zarn-new-/ } entries();
    die "no new file left: @new\n" unless @new == 1;
    plant($new[0], "held-$n");
    unlink "$dir/$new[0]" or die;
    push @left, $new[0];
}

my $leftover = $left[0];
plant('held-1', $leftover);
my $two_names = $left[1];
plant('held-2', $two_names);
plant('held-2', 'second_name');
my $held = $left[2];
plant('held-3', $held);
(my $bad_check = $leftover) =~ s/(.)\z/$1 eq '0' ? '1' : '0'/e;
write_new($bad_check, "a file of the user\n");
# An older form of the name, holding the file's own inode number and a
# process that no longer runs.
write_new('plant', "another file of the user\n");
my $old_form = "f.txt.zarn-i$dead-" . inode('plant');
plant('plant', $old_form);
unlink map { "$dir/$_" } 'plant', 'held-1', 'held-2', 'held-3';

# A running process holds the lock of one, as an edit at work in another
# pid namespace would.
pipe(my $ready_r, my $ready_w) or die;
pipe(my $done_r, my $done_w) or die;
my $holder = fork;
die "fork: $!" unless defined $holder;
unless ($holder) {
    close $ready_r;
    close $done_w;
    open(my $fh, '<', "$dir/$held") or POSIX::_exit(1);
    flock($fh, 2) or POSIX::_exit(1);
    syswrite($ready_w, 'r');
    sysread($done_r, my $buf, 1);
    POSIX::_exit(0);
}
close $ready_w;
close $done_r;
sysread($ready_r, my $buf, 1) == 1 or die "the holder failed\n";

system($zarn, '-pi', '-e', 's/one/two/', "$dir/f.txt") == 0 or die "edit failed: $?";
close $done_w;
waitpid($holder, 0);

open(my $fh, '<', "$dir/f.txt") or die;
is(scalar(<$fh>), "two\n", "the edit is made");
ok(!-e "$dir/$leftover", "the new file nobody holds is removed");
ok(-e "$dir/$two_names", "a new file with a second name stays");
ok(-e "$dir/$held", "a new file a running process holds stays");
ok(-e "$dir/$bad_check", "a name whose check does not hold stays");
ok(-e "$dir/$old_form", "a name of the older form stays");
is(join(' ', entries()), join(' ', sort('f.txt', 'second_name', $two_names, $held, $bad_check, $old_form)),
   "the edit leaves no file of its own");

# ---------------------------------------------------------------- no unnamed files
# Where no unnamed file can be made (here: no /proc, in a mount namespace
# of its own, as root), the new text is named from the start: an edit
# killed midway leaves it, the next edit removes it, and an edit written in
# place (of a file of another user that every user may write, edited by
# nobody) leaves nothing of its own.
my ($unshare) = grep { -x } '/usr/bin/unshare', '/bin/unshare';
my ($setpriv) = grep { -x } '/usr/bin/setpriv', '/bin/setpriv';
my ($nobody, $nogroup) = (getpwnam('nobody'))[2, 3];
my $no_proc = $> == 0 && $unshare && system($unshare, '-m', 'sh', '-c', 'mount -t tmpfs none /proc') == 0;
if (defined $ENV{ASAN_OPTIONS}) {
    skip('the sanitizers need /proc', 3);
} elsif ($no_proc && $setpriv && defined $nobody) {
    system('rm', '-rf', glob("$dir/*"));
    chmod 0777, $dir or die;
    write_new('g.txt', "one\n");
    chmod 0666, "$dir/g.txt" or die;
    my @as_nobody = ($setpriv, "--reuid=$nobody", "--regid=$nogroup", '--clear-groups');
    my $edit = sub {
        my ($code, @as) = @_;
        system($unshare, '-m', 'sh', '-c', 'mount -t tmpfs none /proc && exec "$@"', 'sh', @as, $zarn, '-pi', '-e',
               $code, "$dir/g.txt");
        return $?;
    };
    my $status = $edit->('kill "KILL", $$');
    my @new = grep { /^g\.txt\.zarn-new-[0-9a-f]{16}-[0-9a-f]{8}$/ } entries();
    ok(($status & 127) == 9 && @new == 1 && join(' ', entries()) eq "g.txt $new[0]",
       'no unnamed files: a killed edit leaves its named new file') or diag("status $status: @{[entries()]}");
    $status = $edit->('s/one/two/');
    ok($status == 0 && join(' ', entries()) eq 'g.txt', 'the next edit removes it') or diag(join ' ', entries());
    $status = $edit->('s/two/three/', @as_nobody);
    open(my $gh, '<', "$dir/g.txt") or die;
    my @st = stat "$dir/g.txt";
    ok($status == 0 && scalar(<$gh>) eq "three\n" && $st[4] == 0 && join(' ', entries()) eq 'g.txt',
       'an edit written in place leaves nothing of its own') or diag("status $status: @{[entries()]}");
} else {
    skip('needs root, unshare, setpriv and the user nobody', 3);
}

done_testing();
