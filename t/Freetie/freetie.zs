# Hashes tied to gdbm databases: the hash operations, the extra methods,
# the constants, closing, and the messages of STORE and the checks.
use strict;
use Checks;
use Errno;
use Freetie;

sub dies_like { my ($code, $re, $what) = @_; my $ok = !eval { $code->(); 1 }; ok($ok && scalar($@ =~ $re), "$what: $@") }

my $dir = "/tmp/freetie.$$";
mkdir $dir or die "mkdir $dir: $!";
END { if (defined $dir) { unlink glob("$dir/*"); rmdir $dir } }
my $file = "$dir/db";

# Constants: the exported subs and the constant sub's replies.
{
    ok(GDBM_READER == 0 && GDBM_WRITER == 1 && GDBM_WRCREAT == 2 && GDBM_NEWDB == 3, 'open modes');
    ok(GDBM_INSERT == 0 && GDBM_REPLACE == 1 && GDBM_CACHESIZE == 1, 'store and option values');
    my @r = Freetie::constant('GDBM_WRCREAT');
    ok(@r == 2 && !defined $r[0] && $r[1] == 2, 'constant gives (undef, value)');
    @r = Freetie::constant('GDBM_NOSUCH');
    ok(@r == 1 && $r[0] eq 'GDBM_NOSUCH is not a valid Freetie macro', "unknown name: @r");
    @r = Freetie::constant("GDBM_FAST\0");
    ok(@r == 1 && $r[0] =~ /is not a valid Freetie macro/, 'a name with a NUL is unknown');
}

# Opening.
{
    my $obj = tie my %h, 'Freetie', "$dir/missing", GDBM_READER, 0644;
    ok(!defined $obj && $!{ENOENT}, "a missing database: $!");
    dies_like(sub { Freetie::TIEHASH('Freetie', $file, GDBM_WRCREAT) },
              qr/^Usage: Freetie::TIEHASH\(dbtype, name, read_write, mode, fatal_func = \(FATALFUNC\)croak\) /, 'usage');
    my @messages;
    $obj = tie %h, 'Freetie', $file, GDBM_WRCREAT, 0644, sub { push @messages, @_ };
    ok(ref $obj eq 'Freetie' && !@messages, 'tie with a fatal handler');
}

# The hash operations on keys and values of any bytes.
{
    tie my %h, 'Freetie', $file, GDBM_WRCREAT, 0644 or die "tie: $!";
    my %pairs = ('a' => '1', "a\0" => 'two', 'empty value' => '', "\xff\x80bin" => "\x00\x01\xfe",
                 'long' => 'v' x 20000);
    %h = ();
    $h{$_} = $pairs{$_} for keys %pairs;
    my @bad = grep { $h{$_} ne $pairs{$_} } keys %pairs;
    ok(!@bad, "fetch back: @bad");
    ok(join(',', sort keys %h) eq join(',', sort keys %pairs), 'the walk gives every key');
    ok(exists $h{a} && !exists $h{b}, 'exists');
    $h{u} = undef;
    ok($h{u} eq '', 'undef stored as the empty string');
    ok(delete($h{b}) == -1 && delete($h{a}) == 0 && !exists $h{a}, 'delete');
    my $db = tied %h;
    dies_like(sub { $db->STORE("a\0", 'x', GDBM_INSERT) }, qr/^gdbm store returned 1, errno \d+, key "a/,
              'insert on an existing key');
    ok($h{"a\0"} eq 'two', 'the insert kept the value');
    ok($db->STORE("a\0", 'x', GDBM_REPLACE) == 0 && $h{"a\0"} eq 'x', 'replace');
    ok($db->reorganize == 0, 'reorganize');
    my @s = $db->sync;
    ok(@s == 0, 'sync gives nothing');
    ok($db->setopt(GDBM_CACHESIZE, 10, 4) == 0, 'setopt');
    ok($db->setopt(GDBM_CACHESIZE, 10, 100000) == -1, 'an option length past the value is refused');
    ok($h{long} eq 'v' x 20000, 'the data survive reorganize');
    dies_like(sub { $h{"\x{100}"} = 1 }, qr/^Wide character in /, 'wide key');
}

# Filters: NEXTKEY hands the filtered key on to the walk.
{
    tie my %h, 'Freetie', $file, GDBM_NEWDB, 0644 or die "tie: $!";
    my $db = tied %h;
    $db->filter_store_key(sub { $_ = uc $_ });
    $db->filter_fetch_key(sub { $_ = lc $_ if defined });
    $db->filter_store_value(sub { $_ = "<$_>" });
    $h{$_} = $_ for qw(one two three four);
    my @k = sort keys %h;
    ok("@k" eq 'four one three two', "walk through both key filters: @k");
    ok($h{two} eq '<two>', 'fetch through the store-key filter');
    $db->filter_store_key(undef);
    ok(exists $h{TWO} && !exists $h{two}, 'stored under the filtered key');
    my $ok = eval { Freetie::filter_store_key(bless({}, 'Other'), undef); 1 };
    ok(!$ok && $@ =~ /^Freetie::filter_store_key: db is not of type Freetie /, "wrong object: $@");
}

# A read-only database refuses stores.
{
    tie my %h, 'Freetie', $file, GDBM_READER, 0644 or die "tie: $!";
    ok($h{TWO} eq '<two>', 'reader fetch');
    dies_like(sub { $h{x} = 1 }, qr/^No write permission to gdbm file at /, 'reader store');
}

# close, then the end of the tie: the database is closed once; the other
# methods refuse a closed database.
{
    my $db = tie my %h, 'Freetie', $file, GDBM_WRITER, 0644 or die "tie: $!";
    $db->close;
    my @c = $db->close;
    ok(@c == 0, 'close twice');
    dies_like(sub { my $v = $h{TWO} }, qr/^Freetie::FETCH: the database is closed /, 'fetch after close');
    dies_like(sub { $db->reorganize }, qr/^Freetie::reorganize: the database is closed /, 'reorganize after close');
    undef $db;
    untie %h;
    # The lock is gone: a writer can open the file again.
    ok(defined tie(%h, 'Freetie', $file, GDBM_WRITER, 0644), "reopen after close: $!");
}

# Argument checks.
{
    my $forged = bless \(my $x = 99), 'Freetie';
    dies_like(sub { Freetie::FETCH($forged, 1) }, qr/^Freetie::FETCH: db is not of type Freetie /, 'forged object');
    dies_like(sub { Freetie::setopt($forged, 1, 1) }, qr/^Usage: Freetie::setopt\(db, optflag, optval, optlen\) /,
              'setopt usage');
    dies_like(sub { Freetie::DESTROY(5) }, qr/^Freetie::DESTROY: db is not a reference /, 'DESTROY check');
    ok(eval { Freetie::DESTROY($forged); 1 }, 'a forged object is not freed');
}
done_testing();
