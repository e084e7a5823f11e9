# File::Glob as scripts use it: the glob operator and glob() through
# csh_glob (words, quotes, braces, iteration in scalar context per
# operator), bsd_glob, the constants and their messages, and usage checks.
use strict;
use Checks;
use File::Glob qw(:glob csh_glob);

sub dies_like {
    my ($code, $want, $what) = @_;
    my $ok = !eval { $code->(); 1 };
    ok($ok && index($@, $want) == 0, $what) or print "# got '$@'\n";
}

my $top = "/tmp/file-glob-module-$$";
mkdir $top or die "mkdir $top: $!";
END { system('rm', '-rf', $top) if defined $top && -d $top }
chdir $top or die;
for my $name ('a.c', 'b.c', 'B.h', 'my file.c', '.hidden.c') { open my $fh, '>', $name or die; close $fh }

# The operator and the function.
is(join(',', <*.c>), 'a.c,b.c,my file.c', '<*.c> lists the names sorted');
is(join(',', glob('*.c')), 'a.c,b.c,my file.c', 'glob() does the same');
is(join(',', glob('{b,a}.c')), 'b.c,a.c', 'braces keep their order');
is(join(',', glob('*.h *.c')), 'B.h,a.c,b.c,my file.c', 'each word is globbed in turn');
is(join(',', glob('"my file.c" a.c')), 'my file.c,a.c', 'double quotes group a word');
is(join(',', glob("'my f'*")), 'my file.c', 'single quotes group, wildcards still work');
is(join(',', glob('no_such_file')), 'no_such_file', 'a name without wildcards comes back');
is(join(',', glob('no_such*')), '', 'a pattern with wildcards that matches nothing: nothing');
is(join(',', glob('my\ file.c')), 'my file.c', 'a backslash escapes the space');
is(join(',', glob("*.C")), '', 'the match is case-sensitive');
$_ = '*.h';
is(join(',', glob), 'B.h', 'glob without an argument globs $_');

# Scalar context hands out one name per call, separately per operator.
my @seen;
while (my $name = <*.c>) { push @seen, $name }
is(join(',', @seen), 'a.c,b.c,my file.c', 'scalar <*.c> iterates to the end');
@seen = ();
while (my $name = glob('*.c')) { push @seen, $name; last if @seen == 1 }
my $other = glob('*.h');
is($seen[0] . '/' . $other, 'a.c/B.h', 'two operators keep separate places');
@seen = ();
for (1 .. 2) { while (my $name = glob('{x,y}')) { push @seen, $name } }
is(join(',', @seen), 'x,y,x,y', 'after the end an operator starts again');

# bsd_glob takes the whole pattern as one word.
is(join(',', bsd_glob('my file.c')), 'my file.c', 'bsd_glob: spaces are part of the pattern');
is(join(',', bsd_glob('*.c', GLOB_NOSORT | GLOB_NOCASE) ? 'found' : ''), 'found', 'bsd_glob takes flags');
is(join(',', sort(bsd_glob('*.C', GLOB_NOCASE))), 'a.c,b.c,my file.c', 'bsd_glob with GLOB_NOCASE');

# The constants, their lookup and its messages.
for my $row (
    [GLOB_ABEND => -2], [GLOB_ALPHASORT => 8192], [GLOB_ALTDIRFUNC => 64], [GLOB_BRACE => 128],
    [GLOB_ERR => 4], [GLOB_LIMIT => 16384], [GLOB_MARK => 8], [GLOB_NOCASE => 4096],
    [GLOB_NOCHECK => 16], [GLOB_NOMAGIC => 512], [GLOB_NOSORT => 32], [GLOB_NOSPACE => -1],
    [GLOB_QUOTE => 1024], [GLOB_TILDE => 2048],
) {
    my ($name, $want) = @$row;
    my @r = File::Glob::constant($name);
    ok(@r == 2 && !defined $r[0] && $r[1] == $want, "constant $name is (undef, $want)");
}
is(GLOB_CSH(), 128 | 512 | 1024 | 2048 | 8192, 'GLOB_CSH is the shell set');
for my $row (['GLOB_FOO', 'GLOB_FOO'], ['', ''], ['glob_err', 'glob_err'], ["GLOB_ERR\0x", 'GLOB_ERR'],
             ['GLOB_ERRO', 'GLOB_ERRO'], ['GLOB_NOCHECKS', 'GLOB_NOCHECKS']) {
    my ($name, $shown) = @$row;
    my @r = File::Glob::constant($name);
    ok(@r == 1 && $r[0] eq "$shown is not a valid File::Glob macro", "constant of a non-name")
        or print "# got (@r)\n";
}
File::Glob::doglob(('x' x 1100), 0);
my @status = File::Glob::constant('GLOB_ERROR');
ok(@status == 2 && $status[1] == -1, 'GLOB_ERROR is read at each lookup: -1 after a pattern too long');
File::Glob::doglob('*', 0);
is(GLOB_ERROR, 0, 'and 0 after the next glob');
dies_like(sub { File::Glob::GLOB_NO_SUCH_THING() }, 'GLOB_NO_SUCH_THING is not a valid File::Glob macro',
          'an unknown constant dies with the message');

# Usage.
dies_like(sub { File::Glob::constant() }, 'Usage: File::Glob::constant(sv)', 'constant without arguments');
dies_like(sub { File::Glob::constant(1, 2) }, 'Usage: File::Glob::constant(sv)', 'constant with two');
dies_like(sub { &File::Glob::doglob() }, 'Usage: File::Glob::doglob(pattern, ...)', 'doglob without arguments');
is(prototype('File::Glob::doglob'), '$;$', 'doglob has the prototype $;$');
ok(!defined prototype('File::Glob::constant'), 'constant has no prototype');

# ':nocase' and ':case' on import switch the default flags.
File::Glob->import(':nocase', 'bsd_glob');
is(join(',', glob('*.C')), 'a.c,b.c,my file.c', "after ':nocase' glob ignores case");
is(join(',', bsd_glob('?.H')), 'B.h', 'and so does bsd_glob without flags');
File::Glob->import(':case');
is(join(',', glob('*.C')), '', "after ':case' it no longer does");

chdir '/';
done_testing();
