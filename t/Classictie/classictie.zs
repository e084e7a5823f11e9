# A hash tied to the old dbm interface's one database: one tie at a time,
# the creation of the files, and the flags that STORE takes but ignores.
use strict;
use Checks;
use Errno;
use Fcntl;
use Classictie;

sub dies_like { my ($code, $re, $what) = @_; my $ok = !eval { $code->(); 1 }; ok($ok && scalar($@ =~ $re), "$what: $@") }

my $dir = "/tmp/classictie.$$";
mkdir $dir or die "mkdir $dir: $!";
END { if (defined $dir) { unlink glob("$dir/*"); rmdir $dir } }

# Opening: a missing ".dir" dies without O_CREAT and is created with it;
# a negative mode creates nothing.
{
    dies_like(sub { tie my %h, 'Classictie', "$dir/missing", O_RDWR, 0644 },
              qr/^CLASSICTIE: Can't open \Q$dir\E\/missing at /, 'missing without O_CREAT');
    dies_like(sub { tie my %h, 'Classictie', "$dir/neg", O_RDWR | O_CREAT, -1 },
              qr/^Classictie: Can't create \Q$dir\E\/neg at /, 'negative mode');
    ok(!-e "$dir/neg.dir" && !-e "$dir/neg.pag", 'nothing created');
    dies_like(sub { tie my %h, 'Classictie', "$dir/nodir/db", O_RDWR | O_CREAT, 0644 },
              qr/^Classictie: Can't create \Q$dir\E\/nodir\/db at /, 'creation fails');
    # A ".dir" without its ".pag": the interface cannot open it, and the
    # tie fails without counting as open.
    open my $fh, '>', "$dir/half.dir" or die;
    close $fh;
    my $obj = tie my %h, 'Classictie', "$dir/half", O_RDWR, 0644;
    ok(!defined $obj, 'a failed open gives undef');
}

# One database at a time; a tie that died or failed blocks nothing.
{
    my $db = tie my %h, 'Classictie', "$dir/db", O_RDWR | O_CREAT, 0644 or die "tie: $!";
    ok(ref $db eq 'Classictie' && -e "$dir/db.dir" && -e "$dir/db.pag", 'tie creates both files');
    dies_like(sub { tie my %g, 'Classictie', "$dir/other", O_RDWR | O_CREAT, 0644 },
              qr/^Old dbm can only open one database at /, 'a second tie');
    my %pairs = ('a' => '1', "a\0" => 'two', 'empty' => '', "\xff\x80" => "\x00\xfe");
    $h{$_} = $pairs{$_} for keys %pairs;
    my @bad = grep { $h{$_} ne $pairs{$_} } keys %pairs;
    ok(!@bad, "fetch back: @bad");
    ok(join(',', sort keys %h) eq join(',', sort keys %pairs), 'walk');
    ok(\&Classictie::EXISTS == \&Tie::DbmTie::EXISTS, 'EXISTS is the script half\'s, not native');
    # Flags 0 replaces like flags 1: they are not passed on.
    ok($db->STORE('a', 'new', 0) == 0 && $h{a} eq 'new', 'flags 0 replaces');
    ok(delete($h{a}) == 0 && !defined $h{a}, 'delete');
    # The store-key filter runs on NEXTKEY's key too.
    my $calls = 0;
    $db->filter_store_key(sub { $calls++ });
    my @k = keys %h;
    ok($calls == @k, "NEXTKEY filters its key ($calls for " . @k . " keys)");
    $db->filter_store_key(undef);
    undef $db;
    untie %h;
    $db = tie %h, 'Classictie', "$dir/other", O_RDWR | O_CREAT, 0644;
    ok(defined $db, 'a tie after the first is gone');
    undef $db;
    untie %h;
    $db = tie %h, 'Classictie', "$dir/db", O_RDWR, 0644;
    ok(defined $db && $h{"a\0"} eq 'two', 'the data are kept');
}

{
    my $forged = bless \(my $x = 77), 'Classictie';
    dies_like(sub { Classictie::FETCH($forged, 1) }, qr/^Classictie::FETCH: db is not of type Classictie /,
              'forged object');
    ok(eval { Classictie::DESTROY($forged); 1 }, 'a forged object is not freed');
}
done_testing();
