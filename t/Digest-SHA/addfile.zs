# addfile: a handle (lexical, glob, glob reference, from where it stands)
# or a file name with its mode, for every algorithm, with data pending and
# across several reads; the errors at the caller's line.  Digests from
# python3's hashlib over the same files.
use strict;
use warnings;
use Checks;
use Digest::SHA ();

sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

my $tmp = "/tmp/sha_addfile-$$";
mkdir $tmp or die "$tmp: $!";
END { system('rm', '-rf', $tmp) if defined $tmp }

# Files: empty, text with CR LF and a NUL, bytes above 127, and 10000 bytes
# (three reads of 4096).
my %content = (
    empty => '',
    text  => "line one\r\nline two\n\0last",
    high  => join('', map { chr } 0 .. 255),
    long  => join('', map { chr(($_ * 7 + 3) % 256) } 1 .. 10000),
);
for my $name (keys %content) {
    open my $out, '>:raw', "$tmp/$name" or die "$name: $!";
    print {$out} $content{$name};
    close $out or die;
}

my @algs = (1, 224, 256, 384, 512);
# Per file and algorithm: the whole file, the file after the prefix "abc",
# the file from byte 5 on.
my @want = split /\n/, python(<<'PY', $tmp, @algs);
import hashlib, sys
tmp, algs = sys.argv[1], sys.argv[2:]
for name in ('empty', 'text', 'high', 'long'):
    data = open(tmp + '/' + name, 'rb').read()
    for a in algs:
        h = lambda b: hashlib.new('sha' + a, b).hexdigest()
        print(name, a, h(data), h(b'abc' + data), h(data[5:]))
PY

for my $row (@want) {
    my ($name, $alg, $whole, $after_abc, $from_five) = split / /, $row;
    my $file = "$tmp/$name";
    is(Digest::SHA->new($alg)->addfile($file)->hexdigest, $whole, "sha$alg of $name by name");
    is(Digest::SHA->new($alg)->addfile($file, 'b')->hexdigest, $whole, "sha$alg of $name by name, mode b");
    open my $fh, '<', $file or die;
    my $d = Digest::SHA->new($alg);
    ok($d->add('a', 'bc')->addfile($fh) == $d, "sha$alg of $name: addfile returns the object");
    is($d->hexdigest, $after_abc, "sha$alg of $name by a handle, after data pending");
    seek $fh, 5, 0;
    is(Digest::SHA->new($alg)->addfile($fh)->hexdigest, $from_five, "sha$alg of $name from where the handle stands")
        if length $content{$name} > 5;
    close $fh;
}

my ($text_256) = map { (split / /)[2] } grep { /^text 256 / } @want;
our $FH;
open FH, '<', "$tmp/text" or die;
is(Digest::SHA->new(256)->addfile(*FH)->hexdigest, $text_256, 'a glob');
seek FH, 0, 0;
is(Digest::SHA->new(256)->addfile(\*FH)->hexdigest, $text_256, 'a glob reference');
is(Digest::SHA->new(256)->addfile(\*FH)->hexdigest, Digest::SHA::sha256_hex(''), 'a handle at its end adds nothing');
close FH;

# Errors, at the caller's line.
my $here = __FILE__;
open my $closed, '<', "$tmp/text" or die;
close $closed;
open my $write_only, '>', "$tmp/out" or die;
my @errors = (
    [sub { Digest::SHA->new->addfile("$tmp/text", 'U') }, __LINE__, 'Digest::SHA::addfile: unsupported mode "U" (the one mode is "b", binary)'],
    [sub { Digest::SHA->new->addfile("$tmp/text", '0') }, __LINE__, 'Digest::SHA::addfile: unsupported mode "0" (the one mode is "b", binary)'],
    [sub { Digest::SHA->new->addfile("$tmp/text", 'p') }, __LINE__, 'Digest::SHA::addfile: unsupported mode "p" (the one mode is "b", binary)'],
    [sub { Digest::SHA->new->addfile("$tmp/absent") },     __LINE__, "Digest::SHA::addfile: can't open $tmp/absent: No such file or directory"],
    [sub { Digest::SHA->new->addfile($closed) },           __LINE__, 'No filehandle passed'],
    [sub { Digest::SHA->new->addfile(undef) },             __LINE__, 'No filehandle passed'],
    [sub { no warnings; Digest::SHA->new->addfile($write_only) }, __LINE__, 'Reading from filehandle failed'],
);
for my $case (@errors) {
    my ($code, $line, $message) = @$case;
    my $ok = eval { $code->(); 1 };
    is($ok ? 'no error' : $@, "$message at $here line $line.\n", $message);
}

done_testing();
