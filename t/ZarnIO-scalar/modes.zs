# Handles on scalars: open modes, binding, read-only values, failed seeks,
# the variable changing under the handle, and the handle keeping it alive.
# Error numbers are the C library's (python3's errno module agrees).
use warnings;
use Checks;

sub hex_of { defined $_[0] ? unpack('H*', $_[0]) : 'undef' }

my ($EBADF, $EINVAL) = (9, 22);
my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

# ---- the modes, each with the bytes it starts from and what a write does
{
    my $s = "ab";
    open(my $fh, '<', \$s) or die;
    my @got = <$fh>;
    ok("@got" eq 'ab' && eof($fh), 'reading two bytes gives them, then end of file');
    ok(tell($fh) == 2 && fileno($fh) == -1, 'tell after reading is 2, fileno is -1');

    my $w = "abc";
    open(my $out, '>', \$w) or die;
    ok($w eq '', 'opening for writing empties the scalar');
    print $out "xy";
    printf $out "%03d", 7;
    close $out;
    ok($w eq 'xy007', 'print and printf write into it');

    my $a = "ab";
    open(my $app, '>>', \$a) or die;
    ok(tell($app) == 2, 'append starts at the end');
    print $app "c";
    seek($app, 0, 0);
    print $app "d";
    close $app;
    ok($a eq 'abcd', 'appending writes at the end whatever the position');

    open(my $new, '>', \my $fresh) or die;
    print $new "made";
    close $new;
    ok($fresh eq 'made', 'writing to a reference to a new variable');
}

# ---- an undefined scalar
{
    my $u;
    open(my $fh, '<', \$u) or die;
    ok(!defined(<$fh>) && eof($fh), 'an undefined scalar reads as end of file at once');
    ok(!defined $u, 'and stays undefined until a seek');
    seek($fh, 0, 0);
    ok(defined $u && $u eq '', 'a seek makes it an empty string');
}

# ---- seeks past the end and before the start
{
    my $s = "ab";
    open(my $fh, '+<', \$s) or die;
    seek($fh, 5, 0);
    ok(length($s) == 2, 'a seek past the end does not change the length');
    print $fh "z";
    ok(hex_of($s) eq '61620000007a', 'a write there leaves zero bytes in the gap');

    seek($fh, 1, 0);
    @warnings = ();
    my $ok = seek($fh, -4, 1);
    my $errno = $! + 0;
    ok(!$ok && $errno == $EINVAL, 'a seek before the start fails with EINVAL');
    ok(@warnings == 1 && $warnings[0] =~ /^Offset outside string at /, 'with the warning of the layer category');
    ok(tell($fh) == 1, 'and leaves the position where it was');
    read($fh, my $b, 2);
    ok($b eq "b\0", 'reading goes on from that position');
    {
        no warnings 'layer';
        @warnings = ();
        seek($fh, -1, 0);
        ok(@warnings == 0, 'no warning with the layer category off');
    }
    seek($fh, 2**62, 0);
    ok(!seek($fh, 2**62, 1) && tell($fh) == 2**62, 'a position that would overflow is refused');
    ok(length($s) == 6, 'seeking far past the end allocates nothing visible');
}

# ---- read-only values
{
    my $const = \"const";
    open(my $fh, '<', $const) or die;
    ok(scalar(<$fh>) eq 'const', 'a read-only value can be read');

    for my $mode ('>', '>>') {
        @warnings = ();
        my $ok = open(my $w, $mode, \"const");
        my $errno = $! + 0;
        ok(!$ok && $errno == $EINVAL, "opening a read-only value with $mode fails with EINVAL");
        ok("@warnings" =~ /^Modification of a read-only value attempted at /, "with $mode it warns");
    }

    open(my $rw, '+<', \"const") or die;
    @warnings = ();
    my $printed = print $rw "XX";
    my $errno = $! + 0;
    ok(!$printed && $errno == $EBADF, 'writing through +< to a read-only value is refused');
    ok("@warnings" =~ /^Modification of a read-only value attempted at /, 'and warns why');
    ok(seek($rw, 10, 0) && !defined(<$rw>), 'seeking it past the end reads nothing');
    seek($rw, 0, 0);
    ok(scalar(<$rw>) eq 'const', 'the value keeps its bytes');
    @warnings = ();

    open(my $un, '<', \undef) or die;
    seek($un, 3, 0);
    ok(!defined(<$un>), 'a seek on the shared undefined value leaves it alone');
}

# ---- handles in the wrong direction
{
    my $s = "data";
    open(my $ro, '<', \$s) or die;
    my $ok;
    { no warnings; $ok = print $ro "x" }
    ok(!$ok && $s eq 'data', 'printing to a handle opened for reading fails');
    open(my $wo, '>', \my $t) or die;
    my $got;
    { no warnings; $got = read($wo, my $b, 3) }
    my $errno = $! + 0;
    ok(!defined $got && $errno == $EBADF, 'reading a handle opened for writing fails with EBADF');
}

# ---- the variable changed by other code
{
    my $s = "one\ntwo\n";
    open(my $fh, '<', \$s) or die;
    my $first = <$fh>;
    $s .= "three\n";
    my @rest = <$fh>;
    ok($first eq "one\n" && "@rest" eq "two\n three\n", 'text appended to the variable is read');

    $s = "ab";
    ok(!defined(<$fh>), 'a read past a shortened string gives end of file');

    $s = 12345;
    seek($fh, 1, 0);
    ok(scalar(<$fh>) eq '2345', 'a number in the variable reads as its string');

    $s = [1];
    seek($fh, 0, 0);
    ok(scalar(<$fh>) =~ /^ARRAY\(0x[0-9a-f]+\)$/, 'so does a reference');

    my $self = "abc\n";
    open(my $again, '<', \$self) or die;
    $self .= <$again> for 1 .. 3;
    ok($self eq "abc\n" x 4, 'appending to the variable from its own handle');
}

# ---- bytes, not characters
{
    my $wide = "\x{100}z";
    open(my $fh, '<', \$wide) or die;
    read($fh, my $b, 3);
    ok(hex_of($b) eq 'c480' . '7a', 'the scalar is read as its internal bytes');
    ok(utf8::is_utf8($wide) && length($wide) == 2, 'its UTF-8 flag is left as it was');
}

# ---- the handle owns the scalar
{
    my $fh;
    {
        my $s = "kept\n";
        open($fh, '<', \$s) or die;
    }
    ok(scalar(<$fh>) eq "kept\n", 'the scalar lives as long as the handle');
}

# ---- a tied scalar goes through its methods
{
    package Recorder;
    our @calls;
    sub TIESCALAR { my $v = $_[1]; bless \$v }
    sub FETCH { push @calls, 'FETCH'; ${ $_[0] } }
    sub STORE { push @calls, "STORE $_[1]"; ${ $_[0] } = $_[1] }
    package main;
    tie my $t, 'Recorder', 'tied';
    open(my $fh, '+<', \$t) or die;
    @Recorder::calls = ();
    seek($fh, 0, 2);
    print $fh '!';
    ok((tied $t)->FETCH eq 'tied!', 'a write into a tied scalar stores through STORE');
    ok(grep({ $_ eq 'STORE tied!' } @Recorder::calls) == 1, 'STORE sees the new bytes');
}

# ---- a tied scalar whose FETCH closes the handle reading it
{
    package Closer;
    our $handle;
    sub TIESCALAR { bless [] }
    sub FETCH { close $handle if $handle; "abc\n" }
    sub STORE {}
    package main;
    {
        tie my $t, 'Closer';
        open($Closer::handle, '+<', \$t) or die;
    }
    my $ok = seek($Closer::handle, 0, 2);
    my $errno = $! + 0;
    ok(!$ok && $errno == $EBADF, 'a seek whose FETCH closed the handle fails with EBADF');
    undef $Closer::handle;
}

# ---- duplicated handles
{
    my $s = "abcdef";
    open(my $fh, '+<', \$s) or die;
    read($fh, my $b, 2);
    open(my $dup, '+<&', $fh) or die "dup: $!";
    ok(tell($dup) == 2, 'a duplicate starts at the position of the original');
    read($dup, $b, 2);
    ok($b eq 'cd' && tell($fh) == 2, 'and moves on its own');
}

ok(@warnings == 0, 'no stray warnings') or print map { "# $_" } @warnings;
done_testing();
