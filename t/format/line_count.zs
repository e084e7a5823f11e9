# The lines left on the page ($-) go down by exactly the number of lines a
# write printed, also for lines repeated with ~~ and lines suppressed with ~.
# The reference is the output itself: its newlines are counted.
use Checks;

our ($x, $y);
format REPEAT =
~~^<<<
$x
.
format HEADED =
head
~~^<<<
$x
tail
.
format SUPPRESSED =
~ @<<<
$x
after
.
format ALL_LINES =
@*
$x
.
format TWO_REPEATS =
~~^<<
$x
~~^<<
$y
.

my $file = "/tmp/zarn-format-lines-$$.txt";
# Runs one format with 50 lines left on the page and returns (lines used, lines printed).
sub lines_of_write {
    my ($format) = @_;
    open(OUT, '>', $file) or die "$file: $!";
    my $old = select(OUT);
    $~ = $format;
    $= = 100;
    $- = 50;
    write;
    my $used = 50 - $-;
    select($old);
    close(OUT) or die "close: $!";
    open(IN, '<', $file) or die "$file: $!";
    my $text = do { local $/; <IN> };
    close(IN);
    return ($used, scalar($text =~ tr/\n//));
}

# [format, $x, $y, lines printed]
my @cases = (
    ['REPEAT',      'aaa',             undef, 1],
    ['REPEAT',      'aaa bbb ccc ddd', undef, 4],
    ['REPEAT',      '',                undef, 0],
    ['HEADED',      'aaa bbb',         undef, 4],
    ['HEADED',      '',                undef, 2],
    ['SUPPRESSED',  '',                undef, 1],
    ['SUPPRESSED',  'v',               undef, 2],
    ['ALL_LINES',   "a\nb\nc\n",       undef, 3],
    ['TWO_REPEATS', 'aa bb',           'cc',  3],
);
for my $c (@cases) {
    my ($format, $xv, $yv, $want) = @$c;
    ($x, $y) = ($xv, $yv);
    my ($used, $printed) = lines_of_write($format);
    ok($printed == $want && $used == $printed,
          "$format '$xv': printed $printed (want $want), \$- went down by $used");
}
unlink $file;

# Zero-padded numeric fields (widths and digits as C's "%0*.*f", checked
# against python3: "%06.1f" % 2.5 is '0002.5').
my @numbers = (
    ['[@0##.#]', 2.5,      '[0002.5]'],
    ['[@0###]',  -25,      '[-0025]'],
    ['[@0#.##]', -3.14159, '[-03.14]'],
    ['[@0##]',   7,        '[0007]'],
    ['[@0#]',    12345,    '[###]'],
    ['[^0##]',   undef,    '[    ]'],
);
for my $c (@numbers) {
    my ($picture, $value, $want) = @$c;
    $^A = '';
    formline($picture, $value);
    ok($^A eq $want, "formline '$picture': got '$^A'");
}
$^A = '';
done_testing();
