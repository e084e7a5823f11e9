# What a store keeps of the image it replaces: all that a plain write by
# the same user keeps (owner, group, the mode as it is when the store ends,
# ACL and other extended attributes, links).  Each case stores to an image
# and writes a twin made the same way with the shell's ">"; python3 reads
# what each has.  Needs root, to run as others.
use strict;
use warnings;
use Checks;
use Storable qw(store retrieve);

my ($setpriv) = grep { -x } '/usr/bin/setpriv', '/bin/setpriv';
my ($nobody, $nogroup) = (getpwnam('nobody'))[2, 3];
my $daemon = getpwnam('daemon');
my $adm = getgrnam('adm');
plan(skip_all => 'needs root') if $> != 0;
plan(skip_all => 'needs setpriv, the users nobody and daemon, the group adm')
    unless $setpriv && defined $nobody && defined $daemon && defined $adm;

my $dir = "/tmp/storable_keeps_$$";
mkdir $dir or die "$dir: $!";
chmod 0777, $dir or die;
END { system('rm', '-rf', $dir) if defined $dir }

my %as = (
    root   => [],
    member => [$setpriv, "--reuid=$nobody", "--regid=$nogroup", "--groups=$adm"],  # of adm, not the owner
    nobody => [$setpriv, "--reuid=$nobody", "--regid=$nogroup", '--clear-groups'],
);

sub Chmod::STORABLE_thaw { }   # for the images the hook below made
sub entries { opendir(my $dh, $dir) or die; return join ',', sort grep { !/^\.\.?$/ } readdir $dh }
sub value_in { my $back = eval { retrieve("$dir/$_[0]") }; return ref $back eq 'ARRAY' ? "@$back" : 'none' }

# Runs @cmd in $dir as `who`; standard error and output, and the raw wait
# status.
sub run_as {
    my ($who, @cmd) = @_;
    my $pid = open(my $out, '-|');
    die "fork: $!" unless defined $pid;
    unless ($pid) {
        open(STDERR, '>&', \*STDOUT) or die;
        chdir $dir or die;
        exec @{ $as{$who} }, @cmd;
        die "exec: $!";
    }
    my $err = do { local $/; <$out> };
    close $out;
    return ($err, $?);
}

# Owner, group, mode, links and extended attributes of each file, as
# python3 reads them.
my $python_attrs = 'import os, sys' . "\n" . 'for p in sys.argv[1:]:' . "\n"
    . ' st = os.stat(p); x = sorted((n, os.getxattr(p, n).hex()) for n in os.listxattr(p));'
    . ' print("%d:%d %o links %d %s" % (st.st_uid, st.st_gid, st.st_mode & 0o7777, st.st_nlink, x))';
sub attrs {
    my (@names) = @_;
    open(my $py, '-|', 'python3', '-c', $python_attrs, map { "$dir/$_" } @names) or die "python3: $!";
    my @lines = <$py>;
    close $py;
    chomp @lines;
    return @lines == @names ? @lines : ('none') x @names;
}
sub python { system('python3', '-c', @_) == 0 or die "python3 @_: $?" }
# Sets on a file an access ACL (the owner rw, the user nobody rw, the
# owning group nothing, mask rw, others r) and, when asked, the attribute
# user.note.
sub set_attrs {
    my ($path, $note) = @_;
    python('import os, struct, sys; e = [(1, 6, 0xffffffff), (2, 6, int(sys.argv[2])), (4, 0, 0xffffffff),'
        . ' (0x10, 6, 0xffffffff), (0x20, 4, 0xffffffff)];'
        . ' os.setxattr(sys.argv[1], "system.posix_acl_access",'
        . ' struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *x) for x in e));'
        . ' sys.argv[3] == "1" and os.setxattr(sys.argv[1], "user.note", b"kept")', $path, $nobody, $note ? 1 : 0);
}

my $storing = <<'END';
use Storable qw(store);
package Chmod;
sub STORABLE_freeze { chmod 0600, 'img' or die "chmod: $!"; return ('') }
package main;
my $value = $ARGV[0] ? [2, bless({}, 'Chmod')] : [2];
my $r = eval { store($value, 'img') };
print $r ? "stored\n" : "failed: $! $@\n";
END

# Name, who stores, how the image (and its twin) is made, whether the hook
# changes the mode, the shell's command before its write to the twin, the
# named new file of a file system without unnamed files.
my @cases = (
    ['an image of daemon:adm 0660, stored by a member of adm', 'member',
     sub { chown($daemon, $adm, $_[0]) or die; chmod(0660, $_[0]) or die }],
    ['an image with an ACL and a user attribute, stored by root', 'root',
     sub { chmod(0664, $_[0]) or die; set_attrs($_[0], 1) }],
    ['an image with an ACL, stored by the user the ACL names', 'nobody',
     sub { chmod(0644, $_[0]) or die; set_attrs($_[0]) }],
    ['an image of the user, its mode changed by a hook during the store', 'nobody',
     sub { chown($nobody, $nogroup, $_[0]) or die; chmod(0644, $_[0]) or die }, 1, 'chmod 0600 twin;'],
    ['an image with an ACL, its mode changed by a hook during the store', 'root',
     sub { chmod(0664, $_[0]) or die; set_attrs($_[0]) }, 1, 'chmod 0600 twin;'],
);
for my $case (@cases) {
    my ($what, $who, $make, $hook, $before_twin) = @$case;
    system('rm', '-rf', glob("$dir/*"));
    for my $name ('img', 'twin') {
        store([1], "$dir/$name") or die;
        $make->("$dir/$name");
    }
    my ($said) = run_as($who, 'sh', '-c', ($before_twin // '') . ' printf x > twin');
    die "the twin: $said" if $said ne '' || -s "$dir/twin" != 1;
    my $status;
    ($said, $status) = run_as($who, $^X, '-e', $storing, $hook ? 1 : 0);
    ok($status == 0 && $said eq "stored\n" && value_in('img') =~ /^2\b/, "$what: stored") or diag($said);
    my ($got, $want) = attrs('img', 'twin');
    is($got, $want, "$what: keeps what a plain write keeps");
    is(entries(), 'img,twin', "$what: nothing beside it");
}

# A second name of the image stays one.
system('rm', '-rf', glob("$dir/*"));
store([1], "$dir/img") or die;
link("$dir/img", "$dir/second") or die "link: $!";
store([2], "$dir/img") or die;
ok(value_in('second') eq '2' && (attrs('img'))[0] =~ / links 2 /, 'an image with a second name: both names see the new image');

done_testing();
