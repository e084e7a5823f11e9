# Native subs called with a wrong number of arguments croak
# "Usage: Package::name(parameters)" at the caller's line, with the
# parameter text of the sub's own table row: exact counts, ranges, no upper
# limit, no arguments, subs sharing one function under several names, and
# subs made from one template for several classes.  Subs sharing a function
# still tell their aliases apart, and a call with a right count runs.  The
# calls use & so that prototypes do not refuse them at compile time.
use Checks;
use Scalar::Util ();
use Unicode::Normalize ();
use Compress::Raw::Zlib ();
use Digest::SHA ();
use POSIX ();
use IO::Handle ();
use Pagetie ();

# [line, call, expected usage text]
my @cases = (
    [__LINE__, sub { &Scalar::Util::blessed() },                     'Scalar::Util::blessed(sv)'],
    [__LINE__, sub { &Scalar::Util::blessed(1, 2) },                 'Scalar::Util::blessed(sv)'],
    [__LINE__, sub { &Unicode::Normalize::NFKD() },                  'Unicode::Normalize::NFKD(src)'],
    [__LINE__, sub { &Unicode::Normalize::NFD('a', 'b') },           'Unicode::Normalize::NFD(src)'],
    [__LINE__, sub { &Compress::Raw::Zlib::crc32() },                'Compress::Raw::Zlib::crc32(buf, crc=crcInitial)'],
    [__LINE__, sub { &Compress::Raw::Zlib::adler32(1, 2, 3) },       'Compress::Raw::Zlib::adler32(buf, adler=adlerInitial)'],
    [__LINE__, sub { &Compress::Raw::Zlib::crc32_combine(1, 2) },    'Compress::Raw::Zlib::crc32_combine(crc1, crc2, len2)'],
    [__LINE__, sub { &POSIX::strtol() },                             'POSIX::strtol(str, base = 0)'],
    [__LINE__, sub { &POSIX::strtol(1, 2, 3) },                      'POSIX::strtol(str, base = 0)'],
    [__LINE__, sub { &POSIX::getcwd(1) },                            'POSIX::getcwd()'],
    [__LINE__, sub { &POSIX::dup2(1) },                              'POSIX::dup2(fd1, fd2)'],
    [__LINE__, sub { &Digest::SHA::add() },                          'Digest::SHA::add(self, ...)'],
    [__LINE__, sub { &IO::Handle::setvbuf(1) },                      'IO::Handle::setvbuf(handle, buf, type, size)'],
    [__LINE__, sub { &Pagetie::filter_fetch_key(1) },                'Pagetie::filter_fetch_key(db, code)'],
    [__LINE__, sub { &Pagetie::STORE(1, 2) },                        'Pagetie::STORE(db, key, value, flags = DBM_REPLACE)'],
);
for my $case (@cases) {
    my ($line, $call, $usage) = @$case;
    eval { $call->() };
    ok($@ eq "Usage: $usage at $0 line $line.\n", "usage of $usage");
}

# A sub reached through another name keeps the name it was installed under.
*main::bl = \&Scalar::Util::blessed;
eval { &bl() };
ok($@ =~ /^Usage: Scalar::Util::blessed\(sv\) at /, 'a sub called through another glob names its own');
my $ref = \&POSIX::getcwd;
eval { $ref->(1, 2) };
ok($@ =~ /^Usage: POSIX::getcwd\(\) at /, 'a sub called through a reference');

# Right counts run the function; aliases sharing one function differ.
# Values from python3's zlib and unicodedata.
ok(Compress::Raw::Zlib::crc32('abc') == 891568578, 'crc32 runs with one argument');
ok(Compress::Raw::Zlib::adler32('abc') == 38600999, 'adler32 shares its function and keeps its own alias');
ok(Unicode::Normalize::NFKD("\x{FB01}") eq 'fi', 'NFKD decomposes compatibly');
ok(Unicode::Normalize::NFD("\x{FB01}") eq "\x{FB01}", 'NFD, the same function, does not');
ok(Scalar::Util::blessed(bless {}, 'Some::Class') eq 'Some::Class', 'blessed with one argument');
ok(POSIX::strtol('17', 8) == 15, 'strtol with both arguments');

done_testing();
