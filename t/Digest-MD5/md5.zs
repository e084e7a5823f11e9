# Digest::MD5: the three functions and their forms, padding at the block
# boundaries, the object interface (add, addfile, clone, reset by new and by
# taking a digest), the -w misuse warnings and the errors.
use strict;
use Checks;
use Digest::MD5 qw(md5 md5_hex md5_base64);

sub fails_with {
    my ($code, $pattern, $what) = @_;
    ok(!eval { $code->(); 1 } && scalar($@ =~ $pattern), $what) or print "# died with: $@";
}

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

# Message lengths around the padding's block boundaries, checked against an
# independent implementation.  The bytes are (i * 7 + 3) mod 256.
my %digest_of_length = (
    0 => 'd41d8cd98f00b204e9800998ecf8427e',   1 => '8666683506aacd900bbd5a74ac4edf68',
    3 => 'c9aee4810523ef8658121b8d492c6b41',   55 => '52c0e574e1198de5fe3f8f11440dcb1b',
    56 => '46c9907fc908ee68b1e7b8e71286a518',  57 => '1c805dd236c35cab25fcb1bc73802c51',
    63 => 'a62f6d59e837867693f042f5b8f5a236',  64 => '7160b8fb5e9e4023d549c3971fbaeead',
    65 => '70bd662e7aefbda85a0f7244167b7897',  119 => 'e84905d4214f4d1ca56c2cdcc152b143',
    120 => 'e3eb5a6c8669ea01a8c185b8abc8a5dc', 121 => '82f02aff7c685d5ef5f6abdfc38fd04f',
    1000 => '10046f077f2082ac19676b8079f1cb1a',
);
sub message { my $len = shift; join '', map { chr(($_ * 7 + 3) % 256) } 0 .. $len - 1 }
for my $len (sort { $a <=> $b } keys %digest_of_length) {
    my $msg = message($len);
    is(md5_hex($msg), $digest_of_length{$len}, "md5_hex of $len bytes");
    # The same bytes fed to one object in uneven pieces.
    my $ctx = Digest::MD5->new;
    my $pos = 0;
    for (my $step = 1; $pos < $len; $step += 13) {
        $ctx->add(substr($msg, $pos, $step));
        $pos += $step;
    }
    is($ctx->hexdigest, $digest_of_length{$len}, "$len bytes added piece by piece");
}

# The three forms and the argument list.
my $abc_hex = '900150983cd24fb0d6963f7d28e17f72';
is(unpack('H*', md5('abc')), $abc_hex, 'md5 gives 16 raw bytes');
is(md5_base64('abc'), 'kAFQmDzST7DWlj99KOF/cg', 'md5_base64 gives 22 characters without padding');
is(md5_hex('a', 'b', 'c'), $abc_hex, 'the arguments are digested in order');
is(md5_hex(), 'd41d8cd98f00b204e9800998ecf8427e', 'no arguments digest the empty string');
my $latin = "caf\x{e9}";
utf8::upgrade($latin);
is(md5_hex($latin), '961f50f6282239d09e48f812c1ca7276', 'a UTF-8 string digests as its Latin-1 bytes');

# Objects: digest forms, starting over, new on an object, clone.
my $ctx = Digest::MD5->new;
is(ref $ctx, 'Digest::MD5', 'new makes an object of the class');
ok($ctx->add('a') == $ctx && $ctx->add('bc') == $ctx, 'add returns the object');
is($ctx->hexdigest, $abc_hex, 'a then bc gives the digest of abc');
is($ctx->hexdigest, 'd41d8cd98f00b204e9800998ecf8427e', 'a second digest is that of the empty string');
is($ctx->add('abc')->b64digest, 'kAFQmDzST7DWlj99KOF/cg', 'b64digest');
is(unpack('H*', $ctx->add('abc')->digest), $abc_hex, 'digest');
$ctx->add('junk');
ok($ctx->new == $ctx, 'new on an object returns that object');
is($ctx->add('abc')->hexdigest, $abc_hex, 'and has reset it');
$ctx->add('ab');
my $copy = $ctx->clone;
ok(ref $copy eq 'Digest::MD5' && $copy != $ctx, 'clone makes a new object');
$ctx->add('x');
is($copy->add('c')->hexdigest, $abc_hex, 'the clone carries the state on its own');
{
    package My::MD5;
    our @ISA = ('Digest::MD5');
}
my $sub = My::MD5->new;
is(ref $sub->clone, 'My::MD5', 'new and clone keep a subclass');

# addfile, with a partial block pending and across several reads.
my $file = "/tmp/md5-test-$$";
open my $out, '>', $file or die "cannot write $file: $!";
binmode $out;
print $out join('', map { chr } 0 .. 255) x 40;
close $out;
open my $in, '<', $file or die "cannot read $file: $!";
binmode $in;
is(Digest::MD5->new->addfile($in)->hexdigest, 'c3cd26e07e555c0116db237fbc06d99c', 'addfile of a 10240-byte file');
seek $in, 0, 0;
is(Digest::MD5->new->add('0123456789')->addfile($in)->hexdigest, 'fa89cd6209af4cad337ca29de6a65f56',
   'addfile after 10 bytes pending');
ok(Digest::MD5->new->add('xyz')->addfile($in)->hexdigest eq md5_hex('xyz'), 'addfile at end of file adds nothing');
close $in;
unlink $file;
fails_with(sub { Digest::MD5->new->addfile($in) }, qr/^No filehandle passed at /, 'addfile of a closed handle');
fails_with(sub { Digest::MD5->new->addfile(undef) }, qr/^Can't use an undefined value as filehandle reference at /,
           'addfile of undef');

# Misuse warnings under -w only.
@warnings = ();
is(Digest::MD5->md5_hex('x'), md5_hex('Digest::MD5x'), 'a class-method call digests the class name too');
ok(!@warnings, 'no warning without -w');
$^W = 1;
my @misuse = (
    [sub { Digest::MD5->md5_hex('x') }, 'md5_hex function probably called as class method'],
    [sub { $ctx->md5('x') }, 'md5 function probably called as method'],
    [sub { md5_base64($ctx) }, 'md5_base64 function probably called as method'],
    [sub { md5_hex([]) }, 'md5_hex function called with reference argument'],
    [sub { md5_hex('Digest::MD5') }, ''],
    [sub { md5_hex('x', 'y') }, ''],
);
for my $case (@misuse) {
    my ($code, $message) = @$case;
    @warnings = ();
    $code->();
    my $pattern = $message ? qr/^&Digest::MD5::\Q$message\E at / : qr/^\z/;
    ok(scalar(join('', @warnings) =~ $pattern), 'misuse warning: ' . ($message || 'none')) or print "# warnings: @warnings";
}

# Errors.  The cleanup warning of a failing destructor is shown only under -w.
my $not_md5 = qr/^Not a reference to a Digest::MD5 object at /;
{
    my $forged = bless \(my $address = 12345), 'Digest::MD5';
    fails_with(sub { $forged->hexdigest }, $not_md5, 'a forged object is refused');
    @warnings = ();
}
ok(scalar(join('', @warnings) =~ /^\t\(in cleanup\) Not a reference to a Digest::MD5 object at /),
   'and so is its destruction') or print "# warnings: @warnings";
$^W = 0;
fails_with(sub { Digest::MD5::hexdigest('abc') }, $not_md5, 'a string is no object');
fails_with(sub { Digest::MD5::add(bless {}, 'Digest::MD5') }, $not_md5, 'a blessed hash is no object');
fails_with(sub { Digest::MD5::clone(\(my $x = 'str')) }, $not_md5, 'a reference to a string is no object');
my $gone = Digest::MD5->new;
$gone->DESTROY;
fails_with(sub { $gone->hexdigest }, $not_md5, 'an object is refused after DESTROY');
fails_with(sub { $gone->DESTROY }, $not_md5, 'and cannot be destroyed twice');
fails_with(sub { md5_hex("\x{100}") }, qr/^Wide character in /, 'md5_hex of a wide character');
fails_with(sub { Digest::MD5->new->add("\x{100}") }, qr/^Wide character in /, 'add of a wide character');
my @usage = (
    [sub { Digest::MD5::new() }, 'new(xclass)'],
    [sub { Digest::MD5::clone() }, 'clone(self)'],
    [sub { Digest::MD5::hexdigest($ctx, 1) }, 'hexdigest(context)'],
    [sub { Digest::MD5::DESTROY() }, 'DESTROY(context)'],
    [sub { Digest::MD5::add() }, 'add(self, ...)'],
    [sub { Digest::MD5::addfile($ctx) }, 'addfile(self, fh)'],
);
for my $case (@usage) {
    my ($code, $usage) = @$case;
    fails_with($code, qr/^Usage: Digest::MD5::\Q$usage\E at /, "usage of $usage");
}
done_testing();
