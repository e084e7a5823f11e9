# The locale pragma: in its lexical scope strings collate by the locale,
# case changes, case-insensitive matches and \w follow the locale's
# character types, and format fields take its decimal point; outside it,
# and after no locale, bytes compare as bytes, only ASCII letters have a
# case and numbers keep the point.  The script runs itself again under a
# German Latin-1 locale that localedef builds; what the locale says comes
# from the C library (strcoll, isalnum, toupper, tolower and snprintf
# through python3's ctypes, under the same locale).
use strict;
use Checks;

unless ($ENV{ZARN_LOCALE_PRAGMA_RUN}) {
    my $dir = "/tmp/zarn-locale-pragma-$$";
    mkdir $dir or die "$dir: $!";
    if (system("localedef -i de_DE -f ISO-8859-1 $dir/de_DE.ISO-8859-1 >/dev/null 2>&1") != 0) {
        system('rm', '-rf', $dir);
        print "1..0 # skip localedef cannot build a locale here\n";
        exit 0;
    }
    local $ENV{LOCPATH} = $dir;
    local $ENV{LC_ALL} = 'de_DE.ISO-8859-1';
    local $ENV{ZARN_LOCALE_PRAGMA_RUN} = 1;
    # The second run finds Checks where this one did.
    my ($lib) = $INC{'Checks.zm'} =~ m{^(.*)/};
    my $status = system($^X, "-I$lib", $0);
    system('rm', '-rf', $dir);
    exit($status ? 1 : 0);
}

sub python { my ($code, @args) = @_; open my $py, '-|', 'python3', '-c', $code, @args or die; local $/; my $out = <$py>; close $py; $out }
sub hexes { join ' ', map { join '', map { sprintf '%02x', ord } split // } @_ }

my @words = ('b', 'B', 'a', 'A', "\xE9t\xE9", 'ete', 'Zebra', 'zoo', "\xC9cole", 'ecole', 'apple', 'Apple');

# The C library under the same locale: the words in strcoll order, then for
# each byte 0xC0-0xFF whether it is alphanumeric, its upper and lower case,
# then 1.5 formatted with "%5.2f".
my ($c_order, $c_alnum, $c_upper, $c_lower, $c_number) = split /\n/, python(<<'PY', hexes(@words));
import ctypes, functools, sys
libc = ctypes.CDLL(None)
libc.setlocale(6, b"")  # LC_ALL from the environment
words = [bytes.fromhex(w) for w in sys.argv[1].split()]
print(' '.join(w.hex() for w in sorted(words, key=functools.cmp_to_key(libc.strcoll))))
print(''.join('1' if libc.isalnum(c) else '0' for c in range(0xC0, 0x100)))
print(bytes(libc.toupper(c) for c in range(0xC0, 0x100)).hex())
print(bytes(libc.tolower(c) for c in range(0xC0, 0x100)).hex())
buf = ctypes.create_string_buffer(32)
libc.snprintf(buf, 32, b"%5.2f", ctypes.c_double(1.5))
print(buf.value.decode())
PY
my $high = join '', map { chr } 0xC0 .. 0xFF;
my $byte_order = hexes(sort { $a cmp $b } @words);
ok($c_order ne $byte_order, 'the locale collates otherwise than bytes compare');

our %hint;
my (%in, %out, %after_no);
{
    use locale;
    BEGIN { $hint{in} = $^H & 0x4 ? 1 : 0 }
    $in{sort} = hexes(sort @words);
    $in{cmp} = hexes(sort { $a cmp $b } @words);
    $in{lt} = ('a' lt 'B') ? 1 : 0;
    $in{alnum} = join '', map { /\w/ ? 1 : 0 } split //, $high;
    $in{upper} = hexes(uc $high);
    $in{lower} = hexes(lc $high);
    $in{fold} = ("\xE9" =~ /\xC9/i) ? 1 : 0;
    $^A = '';
    formline('@#.##', 1.5);
    $in{format} = $^A;
    {
        no locale;
        BEGIN { $hint{after_no} = $^H & 0x4 ? 1 : 0 }
        $after_no{sort} = hexes(sort @words);
        $after_no{alnum} = join '', map { /\w/ ? 1 : 0 } split //, $high;
        $after_no{upper} = hexes(uc $high);
    }
}
sub sorted_here { use locale; return hexes(sort @_) }
{
    BEGIN { $hint{out} = $^H & 0x4 ? 1 : 0 }
    $out{sort} = hexes(sort @words);
    $out{lt} = ('a' lt 'B') ? 1 : 0;
    $out{alnum} = join '', map { /\w/ ? 1 : 0 } split //, $high;
    $out{upper} = hexes(uc $high);
    $out{lower} = hexes(lc $high);
    $out{fold} = ("\xE9" =~ /\xC9/i) ? 1 : 0;
    $^A = '';
    formline('@#.##', 1.5);
    $out{format} = $^A;
}
my $ascii_only = hexes($high);

# [what, got, want]
my @cases = (
    ['use locale sets the hint', $hint{in}, 1],
    ['sort collates by the locale', $in{sort}, $c_order],
    ['cmp collates by the locale', $in{cmp}, $c_order],
    ['lt collates by the locale', $in{lt}, 1],
    ['\w follows the locale', $in{alnum}, $c_alnum],
    ['uc follows the locale', $in{upper}, $c_upper],
    ['lc follows the locale', $in{lower}, $c_lower],
    ['/i follows the locale', $in{fold}, 1],
    ['a format number takes the locale decimal point', $in{format}, $c_number],
    ['no locale clears the hint', $hint{after_no}, 0],
    ['no locale: sort by bytes', $after_no{sort}, $byte_order],
    ['no locale: \w by ASCII', $after_no{alnum}, '0' x 64],
    ['no locale: uc by ASCII', $after_no{upper}, $ascii_only],
    ['a sub compiled under the pragma keeps it', sorted_here(@words), $c_order],
    ['outside: no hint', $hint{out}, 0],
    ['outside: sort by bytes', $out{sort}, $byte_order],
    ['outside: lt by bytes', $out{lt}, 0],
    ['outside: \w by ASCII', $out{alnum}, '0' x 64],
    ['outside: uc by ASCII', $out{upper}, $ascii_only],
    ['outside: lc by ASCII', $out{lower}, $ascii_only],
    ['outside: /i by ASCII', $out{fold}, 0],
    ['outside: a format number takes the point', $out{format}, ' 1.50'],
);
is($_->[1], $_->[2], $_->[0]) for @cases;

done_testing();
