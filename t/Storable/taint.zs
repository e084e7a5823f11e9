# Under taint checks every value thawed from a tainted image, or retrieved
# from a file, is tainted (strings and numbers alike, at any depth), so it
# cannot reach a command; an image made in the program gives clean values.
use Checks;
BEGIN { my ($lib) = $ENV{ZARN5LIB} =~ /^(.*)$/; unshift @INC, $lib; }
use Storable qw(freeze nfreeze thaw store nstore retrieve);

sub tainted { local $@; !eval { eval '1' . ($_[0] x 0); 1 } }

$ENV{PATH} = '/bin:/usr/bin';
delete @ENV{qw(IFS CDPATH ENV BASH_ENV)};
my $outside = substr($0, 0, 0);   # tainted, empty
die "the outside data is not tainted\n" unless tainted($outside);

# Name, value: each kind of scalar record an image holds.
my @leaves = (
    ['short string' => 'abc'],
    ['long string'  => 'x' x 300],
    ['empty string' => ''],   # read from a file: a string with no bytes
    ['UTF-8 string' => "caf\x{e9}\x{263a}"],
    ['small integer' => 7],
    ['negative integer' => -100],
    ['large integer' => 2 ** 40],
    ['float'        => 2.5],
);
my $data = { list => [map { $_->[1] } @leaves], deep => { inner => [['abc']] } };

sub leaves_of { my ($r) = @_; (@{ $r->{list} }, $r->{deep}{inner}[0][0]) }
sub names { ((map { $_->[0] } @leaves), 'string three levels down') }

my $file = "/tmp/storable-taint-$$";
END { unlink $file if defined $file }

# Source, the image thawed or retrieved, whether its values are tainted.
my @sources = (
    ['tainted image'           => sub { thaw(freeze($data) . $outside) }, 1],
    ['tainted network image'   => sub { thaw(nfreeze($data) . $outside) }, 1],
    ['clean image'             => sub { thaw(freeze($data)) }, 0],
    ['file'                    => sub { store($data, $file) or die; retrieve($file) }, 1],
    ['file in network order'   => sub { nstore($data, $file) or die; retrieve($file) }, 1],
);
for my $source (@sources) {
    my ($from, $get, $want) = @$source;
    my $r = $get->();
    my @values = leaves_of($r);
    my @names = names();
    ok(join('|', @values) eq join('|', leaves_of($data)), "$from: the values come back");
    for my $i (0 .. $#names) {
        ok(!!tainted($values[$i]) == !!$want, "$from: a $names[$i] is " . ($want ? 'tainted' : 'clean'));
    }
}

# A value from a tainted image, in a statement of its own, is refused by a
# command; the same value from a clean image is not.
my $arg = thaw(freeze(['x']) . $outside)->[0];
ok(!eval { system('true', $arg); 1 } &&
   $@ =~ /\AInsecure dependency in system while running with -T switch at /,
   'system refuses a string from a tainted image');
my $clean_arg = thaw(freeze(['x']))->[0];
ok(eval { system('true', $clean_arg); 1 }, 'system takes the string from a clean image');

# Code in a tainted image is not compiled, even with $Storable::Eval set;
# a callback that compiles it is handed tainted text.  The image holds the
# text "{ 6 * 7 }".
{
    local $Storable::Eval = 1;
    my $image = pack 'H*', '05071a0a097b2036202a2037207d';
    my $code = thaw($image);
    ok(ref $code eq 'CODE' && $code->() == 42, 'code from a clean image is compiled');
    ok(!eval { thaw($image . $outside); 1 } &&
       $@ =~ /\AInsecure dependency in eval_sv\(\) while running with -T switch at /,
       'code from a tainted image is refused') or print "# $@";
    my $text;
    local $Storable::Eval = sub { $text = $_[0]; sub { 'checked' } };
    thaw($image . $outside);
    ok($text eq 'sub { 6 * 7 }' && tainted($text), 'a compiling callback gets the text tainted');
}

# The native subs a store uses refuse a tainted file name, as unlink and
# rename do, whoever calls them.
{
    my $victim = "/tmp/storable-taint-victim-$$";
    open(my $fh, '>', $victim) or die "$victim: $!";
    close $fh;
    ok(!eval { Storable::_image_drop({ temp => $victim . $outside }); 1 }
           && $@ =~ /\AInsecure dependency in unlink while running with -T switch at / && -e $victim,
       '_image_drop refuses a tainted name') or print "# $@";
    ok(!eval { Storable::_image_commit({ fd => -1, temp => $victim . $outside, target => "$victim.new" }); 1 }
           && $@ =~ /\AInsecure dependency in rename while running with -T switch at / && -e $victim
           && !-e "$victim.new",
       '_image_commit refuses a tainted name') or print "# $@";
    Storable::_image_drop({ temp => $victim });
    ok(!-e $victim, 'and _image_drop removes a clean one');
}

done_testing();
