# The backtracking verbs against a model of their rules (verb_model.py
# beside this file, whose header tells the rules): random patterns of
# literals, groups, alternation, quantifiers and verbs, each against a few
# random subjects.  A seeded sample runs by default; for a longer run set
# ZARN_VERB_CASES (the number of cases) and ZARN_VERB_SEED.
use strict;
use warnings;
use Checks;

my ($dir) = __FILE__ =~ m{^(.*)/};
$dir = '.' unless defined $dir;
my $count = $ENV{ZARN_VERB_CASES} // 300;
my $seed = $ENV{ZARN_VERB_SEED} || 1;

my @python = grep { -x "$_/python3" } split /:/, $ENV{PATH} || '';
plan(skip_all => 'no python3 on PATH') unless @python;

# The model's own check first: without verbs it agrees with python3's re.
is(system('python3', "$dir/verb_model.py", '--check', '--seed', $seed, '--count', $count), 0,
   'the model agrees with python3 re on patterns without verbs');

open(my $cases, '-|', 'python3', "$dir/verb_model.py", '--seed', $seed, '--count', $count)
    or die "verb_model.py: $!";

our ($REGMARK, $REGERROR);
# A loop whose body can end the match at once, (?:(*ACCEPT)a)+, is a
# quantifier on what may match nothing: the compiler says so.
local $SIG{__WARN__} = sub { warn @_ unless $_[0] =~ /^Quantifier unexpected on zero-length expression/ };
sub shown { defined $_[0] ? $_[0] : 'undef' }

my ($ran, $failed) = (0, 0);
while (my $line = <$cases>) {
    chomp $line;
    my ($pattern, $subject, $want) = split /\t/, $line, -1;
    $REGMARK = $REGERROR = 'unset';
    my $got;
    if ($subject =~ /$pattern/) {
        $got = join ' ', 'M', $-[0], $+[0], map { defined $-[$_] ? "$-[$_]-$+[$_]" : 'u' } 1 .. $#+;
    } else {
        $got = 'F';
    }
    $got .= '|' . shown($REGMARK) . '|' . shown($REGERROR);
    ++$ran;
    next if $got eq $want;
    ++$failed;
    diag("'$subject' =~ /$pattern/: got $got, want $want") if $failed <= 20;
}
close $cases;
is($?, 0, 'verb_model.py ran');
ok($ran > 0, "the model gave cases to run");
is($failed, 0, "$ran cases, seed $seed: the matcher follows the model");

done_testing();
