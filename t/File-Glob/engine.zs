# The glob engine through File::Glob::doglob: wildcards and classes against
# python3's glob on one fixture tree, then braces, quoting, the tilde, marks,
# the no-match flags, sorting, limits and the statuses of failures.
use strict;
use Checks;
use File::Glob qw(:glob);

sub globbed { my ($pattern, $flags) = @_; join ' ', File::Glob::doglob($pattern, $flags || 0) }

my $top = "/tmp/file-glob-test-$$";
mkdir $top or die "mkdir $top: $!";
END { system('rm', '-rf', $top) if defined $top && -d $top }
chdir $top or die;

# The fixture of python_glob.py, plus what only the engine's own rules use.
my @files = ('a.c', 'b.c', 'B.c', 'ab', 'abc', 'abd', 'acd', '.hidden', '.h.c', ']', '[', '-',
             'a-b', 'x!y', 'dir/x.c', 'dir/.dot.c', 'dir/sub/y.c', 'dir/sub/z.h', 'other/x.c');
for my $file (@files) {
    my @parts = split m{/}, $file;
    my $dir = '';
    for my $part (@parts[0 .. $#parts - 1]) { $dir .= "$part/"; mkdir $dir }
    open my $fh, '>', $file or die "create $file: $!";
    close $fh;
}

# Patterns with flags 0, the expected names from python3's glob (sorted
# byte-wise), made by python_glob.py.  Where python3 leaves out the entries
# "." and "..", the engine lists them as a directory read does.
for my $row (
    ['*', '- B.c [ ] a-b a.c ab abc abd acd b.c dir other x!y'],
    ['*.c', 'B.c a.c b.c'],
    ['?.c', 'B.c a.c b.c'],
    ['??', 'ab'],
    ['a*', 'a-b a.c ab abc abd acd'],
    ['a?d', 'abd acd'],
    ['[ab]*', 'a-b a.c ab abc abd acd b.c'],
    ['[!a]*', '- B.c [ ] b.c dir other x!y'],
    ['[a-b]*', 'a-b a.c ab abc abd acd b.c'],
    ['[]]', ']'],
    ['[[]', '['],
    ['[a-]*', '- a-b a.c ab abc abd acd'],
    ['[!]', ''],
    ['[', '['],
    ['a[', ''],
    ['.*', '. .. .h.c .hidden'],
    ['*/*.c', 'dir/x.c other/x.c'],
    ['*/*/*', 'dir/sub/y.c dir/sub/z.h'],
    ['dir/*', 'dir/sub dir/x.c'],
    ['dir/.*', 'dir/. dir/.. dir/.dot.c'],
    ['dir/sub/?.?', 'dir/sub/y.c dir/sub/z.h'],
    ['*/x.c', 'dir/x.c other/x.c'],
    ['x[!]]y', 'x!y'],
    ['***c', 'B.c a.c abc b.c'],
    ['a*b*', 'a-b ab abc abd'],
    ['[A-Z]*', 'B.c'],
    ['nothing*', ''],
    ['dir', 'dir'],
    ['*/', 'dir/ other/'],
    ['d*/s*/y.c', 'dir/sub/y.c'],
) {
    my ($pattern, $want) = @$row;
    is(globbed($pattern), $want, "'$pattern' as python3's glob");
}
is(File::Glob::GLOB_ERROR(), 0, 'GLOB_ERROR is 0 after a glob that worked');
is(globbed('*.c', 0, 'ignored'), 'B.c a.c b.c', 'a third argument is ignored');
is(join(' ', File::Glob::doglob('*.c')), 'B.c a.c b.c', 'flags default to 0');

# Braces (the order of the alternatives as bash's brace expansion gives
# them), with GLOB_NOMAGIC so that names that do not exist come back; an
# empty name is shown as <empty>.
my $braces = GLOB_BRACE | GLOB_NOMAGIC;
open my $comma, '>', 'a,c' or die;
close $comma;
for my $row (
    ['a{b,c}d',      'abd acd'],
    ['{a,{b,c}}',    'a b c'],
    ['{}',           '{}'],
    ['a{}b',         'ab'],
    ['a{,b}c',       'ac abc'],
    ['x{y',          'x'],
    ['{a,b',         '<empty>'],
    ['p[{]q',        'p['],
    ['a{b,[,]}c',    'abc a,c'],
    ['{x,y}{1,2}',   'x1 x2 y1 y2'],
    ['{b,a}.c',      'b.c a.c'],
    ['{ab*,a.c}',    'ab abc abd a.c'],
    ['{*.c,[ab]}',   'B.c a.c b.c'],
) {
    my ($pattern, $want) = @$row;
    my @got = File::Glob::doglob($pattern, $braces);
    is(join(' ', map { length $_ ? $_ : '<empty>' } @got), $want, "braces: '$pattern'");
}
unlink 'a,c';
is(globbed('a{b,c}d', 0), '', 'without GLOB_BRACE the braces are literal');
is(globbed('\\{a,b\\}', GLOB_BRACE | GLOB_NOMAGIC | GLOB_QUOTE), '{a,b}',
   'an escaped brace is not expanded and loses its backslash');

# Quoting.
for my $name ('*', "x\\", 'q?') { open my $fh, '>', $name or die; close $fh }
is(globbed('\\*', GLOB_QUOTE), '*', 'an escaped star matches only a star');
is(globbed("x\\", GLOB_QUOTE), "x\\", 'a trailing backslash is literal');
is(globbed('q\\?', GLOB_QUOTE), 'q?', 'an escaped question mark is literal');
is(globbed('\\[ab]', GLOB_QUOTE | GLOB_NOMAGIC), '[ab]', 'an escaped bracket opens no class');
is(globbed('[ab]', GLOB_QUOTE | GLOB_NOMAGIC), '', 'an unescaped one does');
unlink '*', "x\\", 'q?';

# No match: NOCHECK returns the pattern, NOMAGIC only a pattern without wildcards.
is(globbed('nosuch', GLOB_NOMAGIC), 'nosuch', 'NOMAGIC: a name without wildcards comes back');
is(globbed('nosuch*', GLOB_NOMAGIC), '', 'NOMAGIC: a pattern with wildcards does not');
is(globbed('nosuch*', GLOB_NOCHECK), 'nosuch*', 'NOCHECK: any pattern comes back');
is(globbed('no\\*such', GLOB_NOCHECK | GLOB_QUOTE), 'no*such', 'NOCHECK: the escaping backslash is gone');
is(globbed('nosuch', 0), '', 'without them nothing');

# Marks.
symlink('dir', 'link_to_dir') or die;
symlink('a.c', 'link_to_file') or die;
is(globbed('*i*', GLOB_MARK), 'dir/ link_to_dir/ link_to_file', 'MARK: directories and links to them get a slash');
is(globbed('dir/', GLOB_MARK), 'dir/', 'MARK: no second slash');
unlink 'link_to_dir', 'link_to_file';

# Sorting: NOCASE and ALPHASORT fold A-Z and take bytes as signed, so bytes
# of 0x80 and above come first; the plain sort puts them last.
mkdir 'sort' or die;
for my $name ("\xe9x", 'Zeta', 'alpha', 'beta', 'Beta') { open my $fh, '>', "sort/$name" or die; close $fh }
is(globbed('sort/*'), "sort/Beta sort/Zeta sort/alpha sort/beta sort/\xe9x", 'plain sort is byte-wise');
is(globbed('sort/*', GLOB_ALPHASORT), "sort/\xe9x sort/alpha sort/Beta sort/beta sort/Zeta",
   'ALPHASORT: case folded, high bytes first, ties byte-wise');
is(globbed('sort/B*', GLOB_NOCASE), 'sort/Beta sort/beta', 'NOCASE matches either case');
is(globbed('sort/[a-b]eta', GLOB_NOCASE), 'sort/Beta sort/beta', 'NOCASE folds ranges');
my %unsorted = map { $_ => 1 } File::Glob::doglob('sort/*', GLOB_NOSORT);
is(join(' ', sort keys %unsorted), "sort/Beta sort/Zeta sort/alpha sort/beta sort/\xe9x", 'NOSORT finds the same names');

# The tilde.
{
    my $saved = $ENV{HOME};
    $ENV{HOME} = $top;
    is(globbed('~/a.c', GLOB_TILDE), "$top/a.c", 'a lone tilde is HOME');
    is(globbed('~', GLOB_TILDE), $top, 'a tilde alone');
    delete $ENV{HOME};
    my $home = (getpwuid($<))[7];
    is(globbed('~', GLOB_TILDE | GLOB_NOMAGIC), $home, 'without HOME the password entry of the user');
    $ENV{HOME} = $saved if defined $saved;
    my $root = (getpwnam('root'))[7];
    is(globbed('~root', GLOB_TILDE | GLOB_NOMAGIC), $root, '~user is that user\'s home');
    is(globbed('~no_such_user_zz/x', GLOB_TILDE | GLOB_NOMAGIC), '~no_such_user_zz/x', 'an unknown user leaves the pattern');
    is(globbed('~/a.c', 0), '', 'without GLOB_TILDE the tilde is literal');
    $ENV{HOME} = $top . ('/.' x 600);
    my @got = File::Glob::doglob('~/a.c', GLOB_TILDE);
    ok(!@got && File::Glob::GLOB_ERROR() == GLOB_NOSPACE, 'a home that makes the pattern too long finds nothing');
    $ENV{HOME} = $top;
    my $tilde_stars = globbed('~/**nosuch', GLOB_TILDE | GLOB_NOCHECK);
    is($tilde_stars, "$top/*nosuch", 'NOCHECK after a tilde shows the stars collapsed');
    if (defined $saved) { $ENV{HOME} = $saved } else { delete $ENV{HOME} }
}

# Lengths: a pattern of 1023 bytes is used whole; a longer one finds nothing
# and says so, never the names of a shortened pattern.
{
    my $pattern = ('./' x 510) . 'abc';
    is(length $pattern, 1023, 'the longest pattern is 1023 bytes');
    is(globbed($pattern), $pattern, 'a 1023-byte pattern is used whole');
    my @got = File::Glob::doglob($pattern . 'x');
    ok(!@got && File::Glob::GLOB_ERROR() == GLOB_NOSPACE, 'a 1024-byte pattern: nothing, GLOB_NOSPACE')
        or print "# got @got\n";
    my $quoted = ('./' x 510) . 'ab\\c';
    is(globbed($quoted, GLOB_QUOTE), $pattern, 'an escape counts as one character');
}
{
    my $long = 'l' x 100;
    open my $fh, '>', $long or die;
    close $fh;
    my @got = File::Glob::doglob(('./' x 480) . 'l*');
    ok(!@got && File::Glob::GLOB_ERROR() == 1, 'a path that outgrows its buffer: status 1');
    unlink $long;
}

# The limit: vector plus path bytes reaching 2,096,640 stops the glob at the
# path that reaches it; 20 two-way braces would make 2**20 paths of 21 bytes.
{
    my $pattern = '{a,b}' x 20;
    my @got = File::Glob::doglob($pattern, GLOB_BRACE | GLOB_NOMAGIC | GLOB_LIMIT);
    my $want = 0;
    ++$want until ($want + 1) * 8 + 21 * $want >= 2096640;
    is(scalar @got, $want, 'GLOB_LIMIT stops at the path that reaches the limit');
    is(File::Glob::GLOB_ERROR(), GLOB_NOSPACE, 'and the status is GLOB_NOSPACE');
    is($got[0], 'a' x 20, 'the first paths are kept');
}

# Directory errors: a directory that is not one, or gone, is skipped; a
# loop of links aborts the glob with GLOB_ABEND.
is(globbed('a.c/*'), '', 'a file taken as a directory is skipped');
is(File::Glob::GLOB_ERROR(), 0, 'ENOTDIR goes on');
symlink('loop', 'loop') or die;
my @aborted = File::Glob::doglob('loop/*');
ok(!@aborted && File::Glob::GLOB_ERROR() == GLOB_ABEND, 'a link loop aborts with GLOB_ABEND');
my @partial = File::Glob::doglob('{a.c,loop/*,b.c}', GLOB_BRACE);
ok("@partial" eq 'a.c' && File::Glob::GLOB_ERROR() == GLOB_ABEND,
   'an abort inside braces stops there and is reported') or print "# got @partial\n";
unlink 'loop';
# An unreadable directory, globbed by a user that cannot read it (as root
# every directory is readable, so the globs run under the nobody user).
{
    mkdir 'closed' or die;
    open my $fh, '>', 'closed/f' or die;
    close $fh;
    chmod 0, 'closed';
    my $probe = 'use File::Glob; for my $flags (0, 4) { my @r = File::Glob::doglob("closed/*", $flags);'
              . ' print join(",", @r), "|", File::Glob::GLOB_ERROR(), "\n" }';
    my @command = ($^X, '-e', $probe);
    unshift @command, 'setpriv', '--reuid=65534', '--regid=65534', '--clear-groups' if $> == 0;
    my $can_run = $> != 0 || grep { -x "$_/setpriv" } split /:/, $ENV{PATH} || '';
    if ($can_run) {
        open my $child, '-|', @command or die "run: $!";
        my @lines = <$child>;
        close $child;
        is($lines[0], "|0\n", 'an unreadable directory is skipped: EACCES goes on');
        is($lines[1], "|-2\n", 'with GLOB_ERR it aborts with GLOB_ABEND');
    } else {
        skip('no way to glob as a user that cannot read', 2);
    }
    chmod 0755, 'closed';
}
# Many stars against a long name that almost matches: each star may take any
# part of the name, which a plain backtracking match would try in turn.
{
    my $name = 'a' x 200;
    open my $fh, '>', $name or die;
    close $fh;
    is(globbed(('*a' x 30) . 'b'), '', 'many stars that cannot match end quickly');
    is(globbed(('*a' x 30) . '*'), $name, 'and those that can, match');
    unlink $name;
}
is(globbed(''), '', 'an empty pattern finds nothing');
is(join('|', File::Glob::doglob('', GLOB_NOCHECK)), '', 'NOCHECK gives the empty pattern back');
is(scalar(() = File::Glob::doglob('', GLOB_NOCHECK)), 1, 'as one name');
is(globbed("a.c\0junk"), 'a.c', 'the pattern ends at a NUL byte');

chdir '/';
done_testing();
