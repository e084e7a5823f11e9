# Devel::Shimkit symbol tables and interpreter variables: named lookups with
# and without creation, globs and stashes, hash elements by a literal key,
# hash names, the current statement's package and file, $_ (global, saved
# and restored, lexical), $@, and interpreter globals by name.
use strict;
use Checks;
use Devel::Shimkit;

sub fails_with {
    my ($code, $pattern, $what) = @_;
    ok(!eval { $code->(); 1 } && scalar($@ =~ $pattern), $what) or print "# died with: $@";
}

our (@existing_av, %existing_hv);
sub existing_cv { 1 }
# [sub, existing name, fresh name, how to see that the fresh name now exists]
my @lookups = (
    [get_sv => 'Devel::Shimkit::VERSION', 'Fresh::sv_name', sub { no strict 'refs'; defined *{'Fresh::sv_name'}{SCALAR} }],
    [get_av => 'main::existing_av', 'Fresh::av_name', sub { no strict 'refs'; defined *{'Fresh::av_name'}{ARRAY} }],
    [get_hv => 'main::existing_hv', 'Fresh::hv_name', sub { no strict 'refs'; defined *{'Fresh::hv_name'}{HASH} }],
    [get_cv => 'main::existing_cv', 'Fresh::cv_name', sub { exists &Fresh::cv_name && !defined &Fresh::cv_name }],
);
for my $case (@lookups) {
    my ($name, $existing, $fresh, $exists_now) = @$case;
    my $code = \&{"Devel::Shimkit::$name"};
    is($code->($existing, 0), 1, "$name finds $existing");
    is($code->($fresh, 0), 0, "$name: $fresh not there");
    is($code->($fresh, 0), 0, "$name: looking does not create it");
    is($code->($fresh, 1), 1, "$name creates $fresh");
    ok($exists_now->(), "$name: $fresh exists afterwards");
    is($code->($fresh, 0), 1, "$name finds it then");
}
is(Devel::Shimkit::gv_stashpvn('Devel::Shimkit', 0), 1, 'gv_stashpvn finds the package');
is(Devel::Shimkit::gv_stashpvn('No::Such::Pkg', 0), 0, 'gv_stashpvn: missing package');
is(Devel::Shimkit::gv_stashpvn("Devel::Shimkit\0junk", 0), 1, 'gv_stashpvn: the name stops at a NUL');
is(Devel::Shimkit::gv_stashpvn('Made::Pkg', 1), 1, 'gv_stashpvn creates');
is(Devel::Shimkit::gv_stashpvn('Made::Pkg', 0), 1, 'and finds it then');

my $glob = Devel::Shimkit::gv_fetchpvn_flags();
is(ref $glob, 'GLOB', 'gv_fetchpvn_flags: a glob reference');
is(${*{$glob}{SCALAR}}, '3.19', 'the glob of $Devel::Shimkit::VERSION');
ok(\*Devel::Shimkit::VERSION == $glob, 'the very glob');
ok(Devel::Shimkit::gv_fetchpvs() == $glob, 'gv_fetchpvs: the same glob');
my $stash = Devel::Shimkit::gv_stashpvs();
ok(ref $stash eq 'HASH' && $stash == \%Devel::Shimkit::, 'gv_stashpvs: the package stash');
is(Devel::Shimkit::GvSVn(), 1, 'GvSVn');
is(Devel::Shimkit::isGV_with_GP(), 2, 'isGV_with_GP');

my %h = (hv_fetchs => 42);
is(Devel::Shimkit::hv_fetchs(\%h), 42, 'hv_fetchs');
my $copy = Devel::Shimkit::hv_fetchs(\%h);
$copy++;
is($h{hv_fetchs}, 42, 'hv_fetchs returns a copy');
ok(!defined Devel::Shimkit::hv_fetchs({}), 'hv_fetchs: missing key gives undef');
ok(!defined Devel::Shimkit::hv_fetchs({hv_fetchs => undef}), 'hv_fetchs: undef value');
my $var = 'stored';
my @nothing = Devel::Shimkit::hv_stores(\%h, $var);
ok(!@nothing && $h{hv_stores} eq 'stored', 'hv_stores');
$var = 'changed';
is($h{hv_stores}, 'changed', 'hv_stores: the entry is the variable itself');
$h{hv_stores} = 'back';
is($var, 'back', 'and the other way round');
Devel::Shimkit::hv_stores(\%h, 'again');
is($h{hv_stores}, 'again', 'hv_stores replaces an entry');
for my $bad ([], 'text', \'x', undef) {
    my $label = ref $bad || (defined $bad ? 'string' : 'undef');
    for my $name (qw(hv_fetchs HvNAME_get HvNAMELEN_get)) {
        fails_with(sub { (\&{"Devel::Shimkit::$name"})->($bad) }, qr/^hv is not a hash reference/, "$name($label)");
    }
    fails_with(sub { Devel::Shimkit::hv_stores($bad, 1) }, qr/^hv is not a hash reference/, "hv_stores($label)");
}
is(Devel::Shimkit::HvNAME_get(\%Devel::Shimkit::), 'Devel::Shimkit', 'HvNAME_get of a stash');
is(Devel::Shimkit::HvNAMELEN_get(\%Devel::Shimkit::), 14, 'HvNAMELEN_get of a stash');
is(Devel::Shimkit::HvNAME_get(\%main::), 'main', 'HvNAME_get of main');
ok(!defined Devel::Shimkit::HvNAME_get({a => 1}), 'HvNAME_get of an anonymous hash');
is(Devel::Shimkit::HvNAMELEN_get({}), 0, 'HvNAMELEN_get of an anonymous hash');
my %iterated = (a => 1, b => 2);
keys %iterated; each %iterated;
ok(!defined Devel::Shimkit::HvNAME_get(\%iterated), 'HvNAME_get of a hash being iterated');

is(Devel::Shimkit::CopSTASHPV(), 'main', 'CopSTASHPV in main');
{ package Some::Where; main::is(Devel::Shimkit::CopSTASHPV(), 'Some::Where', 'CopSTASHPV in another package') }
is(Devel::Shimkit::CopFILE(), __FILE__, 'CopFILE');
is(eval q{Devel::Shimkit::CopFILE()}, '(eval 1)', 'CopFILE in a string eval') or print "# $@";

$_ = 'x';
is(Devel::Shimkit::DEFSV(), 'x', 'DEFSV');
is(join(',', Devel::Shimkit::DEFSV_modify()), 'x,DEFSV,x', 'DEFSV_modify');
is($_, 'x', '$_ is back');
for (qw(loop)) { is(Devel::Shimkit::DEFSV(), 'loop', 'DEFSV inside foreach') }
{
    local $_ = 'local';
    is(Devel::Shimkit::UNDERBAR(), 'local', 'UNDERBAR: a localized global');
}
is(Devel::Shimkit::UNDERBAR(), 'x', 'UNDERBAR: the global');
{
    my $_ = 'lexical';
    is(Devel::Shimkit::UNDERBAR(), 'lexical', 'UNDERBAR: a lexical $_');
    for my $i (1) { is(Devel::Shimkit::UNDERBAR(), 'lexical', 'UNDERBAR: a lexical $_ of an outer block') }
}
sub our_underbar { our $_; Devel::Shimkit::UNDERBAR() }
is(our_underbar(), 'x', 'UNDERBAR: our $_ is the global');
sub lexical_underbar { my $_ = 'in sub'; Devel::Shimkit::UNDERBAR() }
is(lexical_underbar(), 'in sub', 'UNDERBAR: a lexical $_ of the running sub');
# A sub that names the outer lexical $_ captures it; one that does not sees
# the global (it has no slot for the outer lexical).
my $outer = eval q{
    my $_ = 'outer';
    sub uncaptured { Devel::Shimkit::UNDERBAR() }
    sub captured { my $seen = $_; Devel::Shimkit::UNDERBAR() }
    join ',', uncaptured(), captured();
};
is($outer, 'x,outer', 'UNDERBAR from subs inside the scope of a lexical $_') or print "# $@";

eval { 1 };
is(Devel::Shimkit::ERRSV(), 0, 'ERRSV after a successful eval');
eval { die "x\n" };
is(Devel::Shimkit::ERRSV(), 1, 'ERRSV after a failed eval');
# Truth of $@ by its kind.
for my $case (['0', 0], ['', 0], ['00', 1], ['0.0', 1], [0, 0], [7, 1], [0.0, 0], [0.5, 1], [undef, 0], [[], 1]) {
    my ($value, $true) = @$case;
    $@ = $value;
    is(Devel::Shimkit::ERRSV(), $true, 'ERRSV of ' . (defined $value ? (ref $value ? 'a reference' : "'$value'") : 'undef'));
}
$@ = '';

ok(!defined Devel::Shimkit::ZN_sv_undef(), 'ZN_sv_undef');
my $yes = Devel::Shimkit::ZN_sv_yes();
ok($yes && $yes eq '1', 'ZN_sv_yes');
my $no = Devel::Shimkit::ZN_sv_no();
ok(defined $no && !$no && $no eq '' && $no == 0, 'ZN_sv_no');
$no = 'writable';
is(Devel::Shimkit::ZN_sv_no(), '', 'the copy was a copy');
is(Devel::Shimkit::ZN_na('abc'), 3, 'ZN_na');
is(Devel::Shimkit::ZN_na("ab\0cd"), 2, 'ZN_na stops at a NUL');
is(Devel::Shimkit::ZN_Sv(), 'qiv', 'ZN_Sv');
is(Devel::Shimkit::ZN_hexdigit(), '0123456789abcdef0123456789ABCDEF', 'ZN_hexdigit');
ok(Devel::Shimkit::ZN_hints() =~ /^\d+$/, 'ZN_hints is an integer');
my @vars = Devel::Shimkit::other_variables();
is(scalar(@vars), 36, 'other_variables: 36 results');
is(join('', @vars), '1' x 36, 'all reached');
done_testing();
