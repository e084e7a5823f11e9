# The object interface: construction by algorithm, adding data, the three
# digest forms, restarting after a digest, copies, resets and bit input.
use strict;
use Checks;
use Digest::SHA ();

my @algs = (
    # new's argument, algorithm, hashsize, hex digest of "abc"
    [1, 1, 160, "a9993e364706816aba3e25717850c26c9cd0d89d"],
    [224, 224, 224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"],
    ["sha256", 256, 256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
    ["SHA-384", 384, 384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
        . "8086072ba1e7cc2358baeca134c825a7"],
    [512, 512, 512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
        . "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"],
);
for my $a (@algs) {
    my ($arg, $alg, $size, $hex) = @$a;
    my $d = Digest::SHA->new($arg);
    ok(ref($d) eq "Digest::SHA", "new($arg) makes an object");
    ok($d->algorithm == $alg && $d->hashsize == $size, "new($arg): algorithm $alg, hashsize $size");
    ok($d->add("a")->add("b", "c") == $d, "add returns the object");
    ok($d->hexdigest eq $hex, "new($arg): hex digest of abc");
    $d->add("abc");
    ok(unpack("H*", $d->digest) eq $hex, "new($arg): raw digest of a new message after a digest");
    no strict 'refs';
    $d->add("abc");
    ok($d->b64digest eq &{"Digest::SHA::sha${alg}_base64"}("abc"), "new($arg): Base64 digest");
    ok($d->hexdigest eq &{"Digest::SHA::sha${alg}_hex"}(""), "new($arg): a digest restarts the message");
}

ok(!defined Digest::SHA->new(999), "new with an unknown algorithm is undef");
ok(Digest::SHA->new->algorithm == 1, "new without an algorithm is SHA-1");

my $d = Digest::SHA->new(256);
$d->add("ab");
my $copy = $d->clone;
$copy->add("c");
$d->add("x");
ok($copy->hexdigest eq Digest::SHA::sha256_hex("abc"), "a clone continues on its own");
ok($d->hexdigest eq Digest::SHA::sha256_hex("abx"), "and leaves the original as it was");

$d->add("junk");
$d->reset;
ok($d->add("abc")->hexdigest eq Digest::SHA::sha256_hex("abc"), "reset starts the message over");
$d->add("junk");
$d->reset(512);
ok($d->algorithm == 512 && $d->add("abc")->hexdigest eq Digest::SHA::sha512_hex("abc"),
   "reset with an algorithm switches to it");

my $b = Digest::SHA->new(1);
$b->add_bits("0110 0001");
$b->add_bits("bc", 16);
ok($b->hexdigest eq Digest::SHA::sha1_hex("abc"), "add_bits from a bit text and from a bit count");

my $file = "/tmp/zarn-digest-sha-object-$$.txt";
my $s = Digest::SHA->new(384)->add("hello ");
$s->dump($file);
my $loaded = Digest::SHA->load($file);
unlink $file;
ok($loaded->add("world")->hexdigest eq Digest::SHA::sha384_hex("hello world"), "dump and load an object");

done_testing();
