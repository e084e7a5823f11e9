# Hashes tied through the ndbm interface: the hash operations, the error
# methods, the key walk that takes no key, and the messages.
use strict;
use Checks;
use Errno;
use Fcntl;
use Unixtie;

sub dies_like { my ($code, $re, $what) = @_; my $ok = !eval { $code->(); 1 }; ok($ok && scalar($@ =~ $re), "$what: $@") }

my $dir = "/tmp/unixtie.$$";
mkdir $dir or die "mkdir $dir: $!";
END { if (defined $dir) { unlink glob("$dir/*"); rmdir $dir } }
my $file = "$dir/db";

{
    my $obj = tie my %h, 'Unixtie', "$dir/missing", O_RDONLY, 0644;
    ok(!defined $obj, 'a missing database gives undef');
    dies_like(sub { Unixtie::TIEHASH('Unixtie', $file, O_RDWR) },
              qr/^Usage: Unixtie::TIEHASH\(dbtype, filename, flags, mode\) /, 'usage');
}

{
    my $db = tie my %h, 'Unixtie', $file, O_RDWR | O_CREAT, 0644 or die "tie: $!";
    my %pairs = ('a' => '1', "a\0" => 'two', 'empty' => '', "\xff\x80" => "\x00\xfe");
    $h{$_} = $pairs{$_} for keys %pairs;
    my @bad = grep { $h{$_} ne $pairs{$_} } keys %pairs;
    ok(!@bad, "fetch back: @bad");
    ok(join(',', sort keys %h) eq join(',', sort keys %pairs), 'walk');
    ok(delete($h{nothing}) != 0 && delete($h{a}) == 0 && !defined $h{a}, 'delete');
    dies_like(sub { $db->STORE("a\0", 'x', 0) }, qr/^ndbm store returned 1, errno \d+, key "a" at /,
              'insert on an existing key');
    ok($db->STORE("a\0", 'x', 1) == 0 && $h{"a\0"} eq 'x', 'replace');
    ok(\&Unixtie::EXISTS == \&Tie::DbmTie::EXISTS, 'EXISTS is the script half\'s, not native');
    ok($db->error != 0, 'the failed insert shows in error');
    my @r = $db->clearerr;
    ok(@r == 0 && $db->error == 0, 'clearerr gives an empty list and clears');
    # NEXTKEY takes no key: the store-key filter runs for FETCH, never for
    # the walk.
    my $store_key_calls = 0;
    $db->filter_store_key(sub { $store_key_calls++ });
    my @k = keys %h;
    ok(@k == 3 && $store_key_calls == 0, "walk ran the store-key filter $store_key_calls times");
    my $v = $h{empty};
    ok($store_key_calls == 1, 'fetch runs it');
    $db->filter_store_key(undef);
}

{
    tie my %h, 'Unixtie', $file, O_RDONLY, 0644 or die "tie: $!";
    ok($h{"a\0"} eq 'x', 'read-only fetch');
    dies_like(sub { $h{new} = 1 }, qr/^No write permission to ndbm file at /, 'read-only store');
}

{
    my $forged = bless \(my $x = 77), 'Unixtie';
    dies_like(sub { Unixtie::clearerr($forged) }, qr/^Unixtie::clearerr: db is not of type Unixtie /, 'forged object');
    dies_like(sub { Unixtie::DESTROY('x') }, qr/^Unixtie::DESTROY: db is not a reference /, 'DESTROY check');
}
done_testing();
