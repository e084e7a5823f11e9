# The errors of modules, their native halves' included, name the line of
# the script that called the module, not a line of the module.
use strict;
use warnings;
use Checks;
use Encode qw(decode encode from_to decode_utf8 find_encoding);
use Data::Dumper;
use Compress::Raw::Zlib;
use Storable qw(thaw);

my $file = __FILE__;
my $line;
my $deep = 0;
$deep = [$deep] for 1 .. 2000;
my $bad_utf8 = "\xff";
# The depth limit, or the native stack's where frames are larger.
my $too_deep = qr/^Data::Dumper: (?:data nested more than \d+ levels deep|nesting too deep for the native stack)/;

# Each case is called on the line it records; the message must end with
# that line.
my @cases = (
    ['decode, table codec', sub { $line = __LINE__; decode('ascii', my $s = "\xe9", 1) }, qr/^ascii "\\xE9" does not map to Unicode/],
    ['encode, table codec', sub { $line = __LINE__; encode('iso-8859-1', "\x{263a}", 1) }, qr/does not map to iso-8859-1/],
    ['decode, utf8 codec', sub { $line = __LINE__; decode('UTF-8', my $s = "\xff", 1) }, qr/^utf8 "\\xFF" does not map to Unicode/],
    ['decode_utf8', sub { $line = __LINE__; decode_utf8(my $s = "\xff", 1) }, qr/^utf8 "\\xFF" does not map/],
    ['decode, UTF-16 codec', sub { $line = __LINE__; decode('UTF-16LE', my $s = "\x00\xd8\x00\x00", 1) },
     qr/^UTF-16LE:Malformed LO surrogate/],
    ['from_to', sub { $line = __LINE__; from_to(my $s = "\xff", 'UTF-8', 'iso-8859-1', 1) }, qr/does not map/],
    ['an encoding object', sub { $line = __LINE__; find_encoding('UTF-8')->decode($bad_utf8, 1) }, qr/does not map/],
    ['unknown encoding', sub { $line = __LINE__; decode('no-such-encoding', 'x') }, qr/^Unknown encoding 'no-such-encoding'/],
    ['a constant source to shorten', sub { $line = __LINE__; decode('UTF-8', "ok", 1) },
     qr/^Modification of a read-only value attempted/],
    ['Dumper, deep data', sub { $line = __LINE__; Dumper($deep) }, $too_deep],
    ['Dump method, deep data', sub { $line = __LINE__; Data::Dumper->new([$deep])->Dump }, $too_deep],
    ['Data::Dumper->new usage', sub { $line = __LINE__; Data::Dumper->new(1) }, qr/^Usage:  PACKAGE->new\(ARRAYREF, \[ARRAYREF\]\)/],
    ['Values usage', sub { $line = __LINE__; Data::Dumper->new([1])->Values(1) }, qr/^Argument to Values, if provided, must be array ref/],
    ['zlib option', sub { $line = __LINE__; Compress::Raw::Zlib::Deflate->new(-Nonesuch => 1) }, qr/^unknown option '-Nonesuch'/],
    ['zlib option list', sub { $line = __LINE__; Compress::Raw::Zlib::Inflate->new(-WindowBits) }, qr/^odd number of options/],
    ['zlib stream option', sub { my ($d) = Compress::Raw::Zlib::Deflate->new; $line = __LINE__; $d->deflateParams(-X => 1) },
     qr/^unknown option '-X'/],
    ['zlib native constructor', sub { $line = __LINE__; Compress::Raw::Zlib::Deflate->new(-Dictionary => "\x{263a}") },
     qr/^Wide character in Compress::Raw::Zlib::Deflate::new/],
    ['Storable, native', sub { $line = __LINE__; thaw("\x05\x07\x1d") }, qr/^Corrupted storable string/],
    ['attributes::get usage', sub { require attributes; $line = __LINE__; attributes::get() }, qr/^Usage: attributes::get \$ref/],
);
for my $case (@cases) {
    my ($what, $code, $message) = @$case;
    my $err = eval { $code->(); 1 } ? '' : $@;
    ok($err =~ $message && $err =~ /\A[^\n]* at \Q$file\E line $line\.\n\z/, $what) or print "# $err";
}

# Pragmas: at the line of the use statement.
my @pragmas = (
    ['feature', "use feature 'nonesuch';", qr/^Feature "nonesuch" is not supported/],
    ['re', "use re 'nonesuch';", qr/^Unknown "re" subpragma 'nonesuch'/],
    ['attribute', "my \$x : Nonesuch = 1;", qr/^Invalid SCALAR attribute: Nonesuch/],
);
for my $case (@pragmas) {
    my ($what, $code, $message) = @$case;
    my $err = eval "\n\n$code 1" ? '' : $@;
    ok($err =~ $message && $err =~ /\A[^\n]* at \(eval \d+\) line 3\.\n/, "$what pragma") or print "# $err";
}

# A __DIE__ hook sees a relayed croak once, in its new place, and the die of
# script code that the native code called back once, where it died.
{
    my @seen;
    local $SIG{__DIE__} = sub { push @seen, $_[0] };
    $line = __LINE__; eval { decode('UTF-8', my $s = "\xff", 1) };
    ok(@seen == 1 && $seen[0] =~ / at \Q$file\E line $line\.\n\z/, 'a __DIE__ hook sees a relayed croak once')
        or print "# @seen";
    @seen = ();
    eval { decode('ascii', my $t = "\xe9", sub { die "mine\n" }) };
    ok("@seen" eq "mine\n" && $@ eq "mine\n", 'and the die of a fallback sub once') or print "# @seen";
}

# Through the relay $@ stays as the native code leaves it.
{
    package Frosty;
    sub fail { die "no freezing\n" }
}
my @warnings;
local $SIG{__WARN__} = sub { push @warnings, @_ };
$@ = 'before';
Data::Dumper->new([bless {}, 'Frosty'])->Freezer('fail')->Dump;
ok($@ eq "no freezing\n" && @warnings == 1, 'an error the native code keeps stays in $@');
$@ = 'before';
my $text = Dumper(1);
ok($@ eq 'before', 'and an untouched $@ stays as it was');

done_testing();
