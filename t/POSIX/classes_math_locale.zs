# Character classes, the mathematical functions, localeconv and setlocale,
# and POSIX::open.  References: the C library's own classification
# functions and python3's math and locale modules.
use strict;
use warnings;
use Checks;
use POSIX ();

sub dies_like {
    my ($code, $pattern, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && scalar($@ =~ $pattern), $what) or print "# error: $@";
}
sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }

my @classes = qw(isalnum isalpha iscntrl isdigit isgraph islower isprint ispunct isspace isupper isxdigit);

# Every byte in every class, against the C library's functions (through
# python3's ctypes) in the "C" locale.
my %libc;
for (split /\n/, python(<<'PY', @classes)) {
import ctypes, sys
libc = ctypes.CDLL(None)
for name in sys.argv[1:]:
    fn = getattr(libc, name)
    print(name, ''.join('1' if fn(b) else '0' for b in range(256)))
PY
    my ($name, $bits) = split;
    $libc{$name} = $bits;
}
for my $class (@classes) {
    no strict 'refs';
    my $bits = join '', map { &{"POSIX::$class"}(chr $_) } 0 .. 255;
    is($bits, $libc{$class}, "$class of every byte agrees with the C library");
}
my @strings = (
    [isalpha => '', 1], [isdigit => '123', 1], [isdigit => '12a', 0], [isspace => " \t", 1],
    [isupper => 'ABCd', 0], [isxdigit => '09afAF', 1], [isalnum => "ab\0", 0],
    [isprint => "\x{e9}", 0], [isalpha => "caf\x{e9}", 0],
);
for my $row (@strings) {
    my ($class, $text, $want) = @$row;
    no strict 'refs';
    is(&{"POSIX::$class"}($text), $want, sprintf('%s of "%s" is %d', $class, quotemeta $text, $want));
}

# The mathematical functions, against python3's math module.
my @cases = (
    [acos => 0.5], [asin => 0.5], [atan => 2], [ceil => -2.5], [ceil => 2.1], [cosh => 1.5],
    [floor => -2.5], [floor => 2.9], [log10 => 1000], [log10 => 2], [sinh => 0.75], [tan => 1],
    [tanh => 0.5], [fmod => 7.5, 2], [fmod => -7.5, 2], [ldexp => 0.75, 4],
);
my $program = join "\n", 'import math', map {
    my ($fn, @args) = @$_;
    "print(repr(float(math.$fn(" . join(', ', @args) . '))))';
} @cases;
my @want = split /\n/, python($program);
for my $i (0 .. $#cases) {
    my ($fn, @args) = @{ $cases[$i] };
    no strict 'refs';
    my $got = &{"POSIX::$fn"}(@args);
    ok(abs($got - $want[$i]) <= 1e-15 * abs($want[$i]), "$fn(@args) = $want[$i]")
        or print "# got $got\n";
}
is(join(',', POSIX::frexp(8)), '0.5,4', 'frexp(8)');
is(join(',', POSIX::frexp(-0.375)), join(',', split ' ', python('import math; print(*math.frexp(-0.375))')),
   'frexp(-0.375) as python3 has it');
is(join(',', POSIX::modf(-3.5)), '-0.5,-3', 'modf(-3.5)');
my $nan = POSIX::fmod(7, 0);
ok($nan != $nan, 'fmod(7, 0) is NaN');
is(POSIX::floor(9**9**9), 9**9**9, 'infinity passes through');
ok(POSIX::acos(2) != POSIX::acos(2), 'acos(2) is NaN');

# localeconv in the "C" locale: as python3 reports it, without empty
# strings and without the CHAR_MAX numbers.
POSIX::setlocale(POSIX::LC_ALL(), 'C');
my $conv = POSIX::localeconv();
is(ref $conv, 'HASH', 'localeconv returns a hash reference');
is(join(' ', sort keys %$conv), 'decimal_point', 'only decimal_point is set in "C"');
is($conv->{decimal_point}, '.', 'the decimal point');
is(python('import locale; c = locale.localeconv(); print(c["decimal_point"], c["thousands_sep"] == "", c["int_frac_digits"])'),
   ". True 127\n", 'python3 agrees: empty thousands_sep, int_frac_digits CHAR_MAX');

# setlocale: set, query, refuse.
is(POSIX::setlocale(POSIX::LC_ALL(), 'C'), 'C', 'setlocale(LC_ALL, "C")');
is(POSIX::setlocale(POSIX::LC_NUMERIC()), 'C', 'a query returns the current name');
ok(!defined POSIX::setlocale(POSIX::LC_ALL(), 'xx_NO.SUCH'), 'an unknown locale gives undef');
is(POSIX::setlocale(POSIX::LC_CTYPE()), 'C', '... and leaves the locale as it was');
is(POSIX::setlocale(POSIX::LC_CTYPE(), 'C.UTF-8'), 'C.UTF-8', 'setlocale(LC_CTYPE, "C.UTF-8")');
is(POSIX::setlocale(POSIX::LC_CTYPE()), 'C.UTF-8', '... is in force');
ok(!defined POSIX::setlocale(12345, 'C'), 'an unknown category gives undef');
POSIX::setlocale(POSIX::LC_ALL(), 'C');

# A locale with a comma as decimal point, made with localedef.
my $locales = "/tmp/posix-locales-$$";
mkdir $locales;
if (system("localedef -i de_DE -f UTF-8 $locales/de_DE.UTF-8 >/dev/null 2>&1") == 0) {
    my $out = `LOCPATH=$locales $^X -MPOSIX -e 'print POSIX::setlocale(POSIX::LC_ALL(), "de_DE.UTF-8"), "|", POSIX::localeconv()->{decimal_point}, "|", POSIX::localeconv()->{thousands_sep}, "|", join(",", map { \$_ == 1.5 ? "1.5" : \$_ } POSIX::strtod("1,5x"))'`;
    is($out, "de_DE.UTF-8|,|.|1.5,1", 'a comma locale: localeconv and strtod follow it');
} else {
    skip('localedef cannot build a locale here', 1);
}
system("rm -rf $locales");

# POSIX::open: flags and mode as the system call takes them.
my $file = "/tmp/posix-open-$$";
unlink $file;
my $fd = POSIX::open($file, POSIX::O_WRONLY() | POSIX::O_CREAT() | POSIX::O_EXCL(), 0640);
ok(defined $fd && $fd > 2, 'open creates a file');
is(sprintf('%o', (stat $file)[2] & 0777), sprintf('%o', 0640 & ~umask), 'with the mode given');
is(POSIX::write($fd, "abc", 3), 3, 'write to it');
POSIX::close($fd);
ok(!defined POSIX::open($file, POSIX::O_WRONLY() | POSIX::O_CREAT() | POSIX::O_EXCL(), 0600), 'O_EXCL refuses it now');
is($! + 0, POSIX::EEXIST(), '... with EEXIST');
$fd = POSIX::open($file);
my $buf;
is(POSIX::read($fd, $buf, 10) . ":$buf", '3:abc', 'the default flags open it for reading');
POSIX::close($fd);
ok(!defined POSIX::open("/nonexistent/$$"), 'a missing file gives undef');
is($! + 0, POSIX::ENOENT(), '... with ENOENT');

# Under taint checks a tainted name may not be opened for writing.
$ENV{POSIX_TAINTED_NAME} = $file;
my $tainted = `$^X -T -I$ENV{ZARN5LIB} -MPOSIX -e 'eval { POSIX::open(\$ENV{POSIX_TAINTED_NAME}, POSIX::O_WRONLY()) }; print \$@ ? "croak: \$@" : "no croak\n"; eval { POSIX::open(\$ENV{POSIX_TAINTED_NAME}) }; print \$@ ? "croak: \$@" : "no croak\n"' 2>&1`;
like_text($tainted, qr/^croak: Insecure dependency in open while running with -T switch at -e line 1\.\nno croak\n\z/,
          'a tainted name croaks for writing, not for reading');
sub like_text { my ($text, $pattern, $what) = @_; ok(scalar($text =~ $pattern), $what) or print "# $text" }
unlink $file;

done_testing();
