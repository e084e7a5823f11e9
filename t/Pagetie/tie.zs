# Hashes tied to page-hash databases: the hash operations, the error bit,
# read-only ties, the messages of STORE and of the argument checks.
use strict;
use Checks;
use Errno;
use Fcntl;
use Pagetie;

sub dies_like { my ($code, $re, $what) = @_; my $ok = !eval { $code->(); 1 }; ok($ok && scalar($@ =~ $re), "$what: $@") }

my $dir = "/tmp/pagetie_tie.$$";
mkdir $dir or die "mkdir $dir: $!";
END { if (defined $dir) { unlink glob("$dir/*"); rmdir $dir } }

# Opening: missing files without O_CREAT fail with errno; O_CREAT makes
# both files, empty.
{
    my %h;
    my $obj = tie %h, 'Pagetie', "$dir/missing", O_RDWR, 0644;
    ok(!defined $obj && $!{ENOENT}, "tie without O_CREAT: $!");
    ok(!-e "$dir/missing.dir" && !-e "$dir/missing.pag", 'nothing created');
    $obj = tie %h, 'Pagetie', "$dir/db", O_RDWR | O_CREAT, 0644;
    ok(ref $obj eq 'Pagetie', 'tie with O_CREAT');
    ok(-e "$dir/db.dir" && -z "$dir/db.dir" && -e "$dir/db.pag" && -z "$dir/db.pag", 'both files empty');
    ok(!defined tie(%h, 'Pagetie', '', O_RDWR | O_CREAT, 0644) && $!{EINVAL}, 'empty name');
}

# The hash operations, with keys and values of any bytes.
{
    tie my %h, 'Pagetie', "$dir/db", O_RDWR | O_CREAT, 0644 or die;
    my @pairs = (['a', '1'], ["a\0", 'two'], ['', 'empty key'], ['empty value', ''],
                 ["\xff\x80\x00bin", "\x00\x01\xfe\xff"], ['k' x 500, 'v' x 508]);
    $h{ $_->[0] } = $_->[1] for @pairs;
    my $bad = join ',', map { $h{ $_->[0] } eq $_->[1] ? () : length $_->[0] } @pairs;
    ok($bad eq '', "fetch back: $bad");
    ok(scalar(keys %h) == @pairs, 'key count');
    $h{a} = 'replaced';
    ok($h{a} eq 'replaced' && $h{"a\0"} eq 'two', 'replace one of two similar keys');
    $h{undefined} = undef;
    ok(defined $h{undefined} && $h{undefined} eq '', 'undef is stored as the empty string');
    ok(!defined $h{nothing}, 'absent key fetches undef');
    ok(exists $h{''} && !exists $h{nothing}, 'exists');
    ok(delete($h{nothing}) == -1, 'deleting an absent key gives -1');
    ok(delete($h{a}) == 0 && !exists $h{a}, 'delete');
    tied(%h)->clearerr;
    my $v = $h{''} . $h{nothing};
    delete $h{nothing};
    ok(tied(%h)->error == 0, 'fetches and deletes leave the error bit clear');
    my @k = keys %h;
    ok(tied(%h)->error == 2, 'a complete walk sets the error bit');
    ok(tied(%h)->clearerr == 0 && tied(%h)->error == 0, 'clearerr');
    %h = ();
    ok(scalar(keys %h) == 0, 'clear');
    $h{keep} = 'me';
    untie %h;
    tie %h, 'Pagetie', "$dir/db", O_RDWR, 0644 or die;
    ok($h{keep} eq 'me', 'kept across untie');
    # Deleting the current key of each walk removes every key.
    $h{"key$_"} = 'x' x ($_ % 50) for 1 .. 400;
    while (my ($k) = each %h) { delete $h{$k} }
    ok(scalar(keys %h) == 0, 'delete during each');
}

# STORE dies on every non-zero outcome; the key shows up to a NUL.
{
    tie my %h, 'Pagetie', "$dir/db", O_RDWR, 0644 or die;
    my $db = tied %h;
    $h{dup} = 1;
    dies_like(sub { $db->STORE("dup\0tail", 1, 0); $db->STORE("dup\0tail", 2, 0) },
              qr/^sdbm store returned 1, errno \d+, key "dup" at /, 'insert on an existing key');
    ok($h{"dup\0tail"} == 1, 'insert kept the value');
    ok($db->STORE('dup', 2, 1) == 0 && $h{dup} == 2, 'flags 1 replace');
    dies_like(sub { $h{k} = 'v' x 1008 }, qr/^sdbm store returned -1, errno 22, key "k" at /, 'pair over 1008 bytes');
    ok(!exists $h{k} && $db->error == 0, 'an oversized pair changes nothing');
    $h{k} = 'v' x 1007;
    ok(length $h{k} == 1007, 'a pair of 1008 bytes');
    dies_like(sub { $h{"\x{100}"} = 1 }, qr/^Wide character in /, 'wide key');
    dies_like(sub { $h{w} = "\x{263a}" }, qr/^Wide character in /, 'wide value');
}

# A read-only tie reads and walks; changes fail with EPERM.
{
    tie my %h, 'Pagetie', "$dir/db", O_RDONLY, 0644 or die;
    ok($h{dup} == 2, 'read-only fetch');
    my @k = keys %h;
    ok(@k > 0 && tied(%h)->clearerr == 1, 'clearerr leaves the read-only flag');
    dies_like(sub { $h{x} = 1 }, qr/^No write permission to sdbm file at /, 'read-only store');
    my $r = delete $h{dup};
    ok($r == -1 && $!{EPERM} && $h{dup} == 2, 'read-only delete');
}

# Argument checks.
{
    tie my %h, 'Pagetie', "$dir/db", O_RDWR, 0644 or die;
    my $db = tied %h;
    my @cases = (
        [sub { Pagetie::FETCH($db) }, qr/^Usage: Pagetie::FETCH\(db, key\) /],
        [sub { Pagetie::STORE($db, 1) }, qr/^Usage: Pagetie::STORE\(db, key, value, flags = DBM_REPLACE\) /],
        [sub { Pagetie::TIEHASH('Pagetie', 'x', 0) }, qr/^Usage: Pagetie::TIEHASH\(dbtype, filename, flags, mode\) /],
        [sub { Pagetie::filter_store_key($db) }, qr/^Usage: Pagetie::filter_store_key\(db, code\) /],
        [sub { Pagetie::FETCH(bless({}, 'Other'), 1) }, qr/^Pagetie::FETCH: db is not of type Pagetie /],
        [sub { Pagetie::NEXTKEY('Pagetie', 1) }, qr/^Pagetie::NEXTKEY: db is not of type Pagetie /],
        [sub { Pagetie::error(bless(\(my $x = 4096), 'Pagetie')) }, qr/^Pagetie::error: db is not of type Pagetie /],
        [sub { Pagetie::filter_fetch_value(bless([], 'Pagetie'), undef) },
         qr/^Pagetie::filter_fetch_value: db is not of type Pagetie /],
        [sub { Pagetie::DESTROY('x') }, qr/^Pagetie::DESTROY: db is not a reference /],
    );
    dies_like(@$_, "argument check " . Checks::count()) for @cases;
    # A forged object is ignored by DESTROY, not freed.
    ok(eval { Pagetie::DESTROY(bless(\(my $y = 12345), 'Pagetie')); 1 }, "forged DESTROY: $@");
}

# A subclass gets objects of its own class.
{
    package Pagetie::Sub;
    our @ISA = ('Pagetie');
    package main;
    my $obj = tie my %h, 'Pagetie::Sub', "$dir/db", O_RDWR, 0644;
    ok(ref $obj eq 'Pagetie::Sub' && $h{dup} == 2, 'subclass');
}

# A corrupt page file: operations on the bad page fail and set the error
# bit; nothing reads outside the page.  Each page starts with 16-bit
# entries in this machine's order (pack 's'): a count, then offsets.
{
    my @bad = ([2, 1022, 4], [2, 2000, 1000], [514], [-2], [3, 1022, 1019, 1018], [2, 1022, -300]);
    for my $entries (@bad) {
        open my $out, '>', "$dir/bad.pag" or die;
        print $out pack('s*', @$entries) . "\0" x (1024 - 2 * @$entries);
        close $out;
        open $out, '>', "$dir/bad.dir" or die;
        close $out;
        tie my %h, 'Pagetie', "$dir/bad", O_RDWR, 0644 or die "tie: $!";
        my $db = tied %h;
        my $v = $h{a};
        my $fetch_error = $db->error;
        $db->clearerr;
        my @results = ($db->EXISTS('a'), delete $h{a}, scalar(keys %h));
        my $stored = eval { $h{a} = 1; 1 };
        ok(!defined $v && $fetch_error == 2 && "@results" eq '-1 -1 0' && !$stored
              && $@ =~ /^sdbm store returned -1, errno \d+, key "a" at / && $db->error == 2,
              "corrupt page @$entries: @results $@");
    }
}
done_testing();
