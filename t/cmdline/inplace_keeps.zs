# What an edit under -i keeps of the file: all that a plain write by the
# same user keeps (owner, group, the mode as it is when the edit ends, ACL
# and other extended attributes, links).  Each case edits a file and
# writes a twin made the same way with the shell's ">"; python3 reads what
# each has.  A file whose owner a new file cannot have is written in place
# once the new text is complete; a failed edit leaves the original under
# its own name, with a backup or without.  Needs root, to run as others.
use strict;
use warnings;
use Checks;
use Cwd ();

my ($setpriv) = grep { -x } '/usr/bin/setpriv', '/bin/setpriv';
my ($nobody, $nogroup) = (getpwnam('nobody'))[2, 3];
my $daemon = getpwnam('daemon');
my $adm = getgrnam('adm');
plan(skip_all => 'needs root') if $> != 0;
plan(skip_all => 'needs setpriv, the users nobody and daemon, the group adm')
    unless $setpriv && defined $nobody && defined $daemon && defined $adm;

my $dir = "/tmp/inplace_keeps_$$";
mkdir $dir or die "$dir: $!";
chmod 0777, $dir or die;
END { system('rm', '-rf', $dir) if defined $dir }
my $zarn = Cwd::abs_path($^X);

my %as = (
    root   => [],
    member => [$setpriv, "--reuid=$nobody", "--regid=$nogroup", "--groups=$adm"],  # of adm, not the owner
    nobody => [$setpriv, "--reuid=$nobody", "--regid=$nogroup", '--clear-groups'],
);

sub write_file { my ($name, $text) = @_; open(my $fh, '>', "$dir/$name") or die "$name: $!"; print $fh $text; close $fh or die }
sub read_file { my ($name) = @_; open(my $fh, '<', "$dir/$name") or return undef; local $/; return <$fh> }
sub entries { opendir(my $dh, $dir) or die; return join ',', sort grep { !/^\.\.?$/ } readdir $dh }

# Runs @cmd in $dir as `who`; standard error and the raw wait status.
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

my $original = "secret 1\nsecret 2\nsecret 3\n";
my $edited = "edited 1\nedited 2\nedited 3\n";

# Name, who edits, how the file (and its twin) is made, the code of the
# edit, the shell's write to the twin.
my @cases = (
    ['a file of daemon:adm 0660, edited by a member of adm', 'member',
     sub { chown($daemon, $adm, $_[0]) or die; chmod(0660, $_[0]) or die }, 's/secret/edited/'],
    ['a file with an ACL and a user attribute, edited by root', 'root',
     sub { chmod(0664, $_[0]) or die; set_attrs($_[0], 1) }, 's/secret/edited/'],
    ['a file with an ACL, edited by the user the ACL names', 'nobody',
     sub { chmod(0644, $_[0]) or die; set_attrs($_[0]) }, 's/secret/edited/'],
    ['a file of the editor, its mode changed during the edit', 'nobody',
     sub { chown($nobody, $nogroup, $_[0]) or die; chmod(0644, $_[0]) or die },
     'chmod 0600, $ARGV if $. == 1; s/secret/edited/', 'chmod 0600 twin;'],
    ['a file with a second name', 'root',
     sub { link($_[0], "$_[0].second") or die "link: $!" }, 's/secret/edited/'],
);
for my $case (@cases) {
    my ($what, $who, $make, $code, $before_twin) = @$case;
    system('rm', '-rf', glob("$dir/*"));
    for my $name ('f', 'twin') {
        write_file($name, $original);
        $make->("$dir/$name");
    }
    my ($err) = run_as($who, 'sh', '-c', ($before_twin // '') . ' printf %s "$1" > twin', 'sh', $edited);
    die "the twin: $err" if $err ne '' || read_file('twin') ne $edited;
    my $status;
    ($err, $status) = run_as($who, $zarn, '-i', '-pe', $code, 'f');
    ok($status == 0 && $err eq '' && read_file('f') eq $edited, "$what: edited") or diag("status $status: $err");
    my ($got, $want) = attrs('f', 'twin');
    is($got, $want, "$what: keeps what a plain write keeps");
    my $left = join ',', grep { !/^(f|twin)(\.second)?$/ } split /,/, entries();
    is($left, '', "$what: nothing beside it");
}

# ---------------------------------------------------------------- failed edits, backups
# Who edits, the file's owner and mode, the -i switch and code; whether
# the edit is made; the files afterwards.  A file its editor may read but
# neither owns nor may write (where no link may be made to it) is not
# edited at all; a backup of a file written in place is a copy.
my @failing = (
    ['nobody', [$daemon, $adm, 0644], '-i.bak', 'die "stop\n" if $. == 2; s/secret/edited/', 0,
     { f => $original }],
    ['nobody', [$daemon, $adm, 0644], '-i', 's/secret/edited/', 0, { f => $original }],
    ['member', [$daemon, $adm, 0660], '-i.bak', 'die "stop\n" if $. == 2; s/secret/edited/', 0,
     { f => $original, 'f.bak' => $original }],
    ['member', [$daemon, $adm, 0660], '-i.bak', 'kill "KILL", $$ if $. == 2; s/secret/edited/', 0,
     { f => $original, 'f.bak' => $original }],
    ['member', [$daemon, $adm, 0660], '-i.bak', 's/secret/edited/', 1, { f => $edited, 'f.bak' => $original }],
    ['root', [$daemon, $adm, 0660], '-i.bak', 's/secret/edited/', 1, { f => $edited, 'f.bak' => $original }],
);
for my $case (@failing) {
    my ($who, $owner, $switch, $code, $made, $after) = @$case;
    system('rm', '-rf', glob("$dir/*"));
    write_file('f', $original);
    my ($uid, $gid, $mode) = @$owner;
    chown($uid, $gid, "$dir/f") or die;
    chmod($mode, "$dir/f") or die;
    my ($before) = attrs('f');
    my ($err, $status) = run_as($who, $zarn, $switch, '-pe', $code, 'f');
    my $shown = sprintf("%s: %s '%s' on a %04o file of daemon:adm", $who, $switch, $code, $mode);
    my $files = join ',', map { "$_=" . (read_file($_) // 'none') } sort keys %$after;
    my $want = join ',', map { "$_=$after->{$_}" } sort keys %$after;
    is($files, $want, "$shown: what is left") or diag("status $status: $err; " . entries());
    is(entries(), join(',', sort keys %$after), "$shown: nothing else");
    ok($made ? $status == 0 : $status != 0, "$shown: the exit status") or diag("status $status: $err");
    is((attrs('f'))[0], $before, "$shown: the file's owner, group and mode");
    like($err, qr/^Can't do inplace edit on f: Permission denied\.\n\z/, "$shown: says why")
        if $switch eq '-i' && !$made;
}

done_testing();
