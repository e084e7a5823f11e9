# Line input straight from a handle's read buffer: records across buffer
# refills, targets too short for the buffer, appends, separators changed
# between reads, and the other stream calls seeing where the reader stands.
# Expected values are built from the bytes the test itself writes.
use Checks;

my $file = "/tmp/zarn-readline-buffer-$$";
END { unlink $file if defined $file }

sub write_file {
    open(my $out, '>', $file) or die "$file: $!";
    binmode $out;
    print $out @_;
    close $out or die "$file: $!";
}

# Lines of lengths around and beyond a buffer's size (4096) and an unended
# last line.
my @lines = map { ('x' x $_) . "\n" } 0, 1, 79, 80, 81, 4094, 4095, 4096, 4097, 9000, 3;
push @lines, "tail without newline";
write_file(@lines);
{
    open(my $in, '<', $file) or die;
    my @got;
    while (defined(my $line = <$in>)) { push @got, $line }
    ok(@got == @lines, "record count " . scalar(@got));
    my @bad = grep { $got[$_] ne $lines[$_] } 0 .. $#lines;
    ok(!@bad, "records differ at @bad");
    ok($. == @lines, "\$. is $.");
    ok(eof($in), "at end of file");
    ok(!defined(<$in>), "undef after the last record");
}

# One reused target: a long record after short ones, short after long.
{
    write_file("ab\n", ('y' x 5000) . "\n", "c\n", ('z' x 200) . "\n", "d\n");
    open(my $in, '<', $file) or die;
    my @want = ("ab\n", ('y' x 5000) . "\n", "c\n", ('z' x 200) . "\n", "d\n");
    my $line;
    my $i = 0;
    while (defined($line = <$in>)) {
        ok($line eq $want[$i], "reused target record $i");
        ok(length($line) == length($want[$i]), "reused target length $i");
        $i++;
    }
    ok($i == 5, "reused target count $i");
}

# The stream calls after a record see the reader just past it.
{
    write_file("first\nsecond\nthird\n");
    open(my $in, '<', $file) or die;
    my $first = <$in>;
    ok(tell($in) == 6, "tell after one record: " . tell($in));
    ok(getc($in) eq 's', "getc after a record");
    my $buf;
    ok(read($in, $buf, 3) == 3 && $buf eq 'eco', "read after getc: $buf");
    ok(<$in> eq "nd\n", "rest of a record after read");
    seek($in, 0, 0);
    ok(<$in> eq "first\n", "record after seek back");
    seek($in, 13, 0);
    ok(<$in> eq "third\n", "record after seek forward");
}

# Appending to a value: plain text, and text already in characters.
{
    write_file("one\ntwo\n");
    open(my $in, '<', $file) or die;
    my $s = "head:";
    $s .= <$in>;
    ok($s eq "head:one\n", "append to text: $s");
    my $wide = "\x{100}:";
    $wide .= <$in>;
    ok($wide eq "\x{100}:two\n" && length($wide) == 6, "append to characters");
}

# A separator changed between records of one buffer.
{
    write_file("a,b,c\nd;e\n\npara one\nline\n\n\npara two\nxyzw");
    open(my $in, '<', $file) or die;
    my @got;
    { local $/ = ','; push @got, scalar <$in>, scalar <$in> }
    push @got, scalar <$in>;
    { local $/ = ";e"; push @got, scalar <$in> }
    { local $/ = ''; push @got, scalar <$in>, scalar <$in> }
    { local $/ = \2; push @got, scalar <$in> }
    { local $/; push @got, scalar <$in> }
    # Paragraphs start at the first non-newline; a fixed-size record and a
    # slurp after the last paragraph find nothing more.
    my @want = ("a,", "b,", "c\n", "d;e", "para one\nline\n\n", "para two\nxyzw", undef, undef);
    my $same = @got == @want;
    for my $i (0 .. $#want) {
        my ($g, $w) = ($got[$i], $want[$i]);
        $same = 0 unless defined($g) == defined($w) && (!defined $g || $g eq $w);
    }
    ok($same, "separators: " . join('|', map { defined($_) ? $_ : 'undef' } @got));
}

# Layers that are not the plain buffer still read through their own code.
{
    write_file("cr\r\nlf\n\xc4\x80\n");
    open(my $in, '<:crlf', $file) or die;
    ok(<$in> eq "cr\n", "crlf layer turns CR LF into LF");
    ok(<$in> eq "lf\n", "crlf layer keeps LF");
    open($in, '<:utf8', $file) or die;
    <$in> for 1, 2;
    my $char = <$in>;
    ok($char eq "\x{100}\n" && utf8::is_utf8($char), "utf8 layer gives characters");
    my $text = "m1\nm2\n";
    open(my $mem, '<', \$text) or die;
    ok(<$mem> eq "m1\n" && <$mem> eq "m2\n" && !defined(<$mem>), "in-memory handle");
}

# Reading and writing one handle.
{
    write_file("aaa\nbbb\n");
    open(my $rw, '+<', $file) or die;
    ok(<$rw> eq "aaa\n", "read on a read-write handle");
    seek($rw, 0, 1);
    print $rw "BBB\n";
    seek($rw, 0, 0);
    my @all = <$rw>;
    ok("@all" eq "aaa\n BBB\n", "write between reads: @all");
}

# List context takes every record, each its own value.
{
    write_file(map { "r$_\n" } 1 .. 1000);
    open(my $in, '<', $file) or die;
    my @all = <$in>;
    ok(@all == 1000 && $all[0] eq "r1\n" && $all[999] eq "r1000\n", "list of records");
    $all[0] .= "!";
    ok($all[1] eq "r2\n", "records are separate values");
}

# Targets and separators the buffer shortcut leaves to the general reader.
sub Recorder::TIESCALAR { my $v; bless \$v, 'Recorder' }
sub Recorder::FETCH { ${ $_[0] } }
sub Recorder::STORE { ${ $_[0] } = "stored:$_[1]" }
{
    write_file("t1\nt2\n5x0y\n", "a,b\n");
    open(my $in, '<', $file) or die;
    tie my $tied, 'Recorder';
    $tied = <$in>;
    ok($tied eq "stored:t1\n", "tied target: $tied");
    my $ok = 0;
    for my $lit ("literal") {
        $ok = !eval { $lit = <$in>; 1 } && $@ =~ /read-only/;
    }
    ok($ok, "read-only target refused");
    ok(<$in> eq "t2\n", "nothing taken for a refused target");
    {
        local $/ = 0;    # a number: its text is the separator
        ok(<$in> eq "5x0", "numeric separator");
    }
    ok(<$in> eq "y\n", "newline separator again");
    {
        local $/ = ",";
        utf8::upgrade($/);
        ok(<$in> eq "a,", "separator stored as characters");
    }
}

# A record replaces whatever the target held: its number, its characters.
{
    write_file("7\n", "plain\n", "3.5\n");
    open(my $in, '<', $file) or die;
    my $v = "a string buffer";
    $v = 42;
    $v = <$in>;
    ok($v == 7 && $v eq "7\n", "number replaced: $v");
    my $w = "\x{100}\x{101}";
    $w = <$in>;
    ok($w eq "plain\n" && !utf8::is_utf8($w), "characters replaced");
    my $f = "another buffer";
    $f = 1.25;
    $f = <$in>;
    ok($f == 3.5, "float replaced: $f");
}
done_testing();
