# Devel::Shimkit with arguments of every kind: each sub either returns or
# dies with a message, never crashes, and a refused argument is left intact.
# (Run under the sanitizers this also checks memory safety and leaks.)
use strict;
use Checks;
use Devel::Shimkit;

package Counted;
sub TIESCALAR { my ($class, $value) = @_; bless { value => $value }, $class }
sub FETCH { $_[0]{value} }
sub STORE { $_[0]{value} = $_[1] }
package main;

my @warnings;
$SIG{__WARN__} = sub { push @warnings, $_[0] };

# Makes a fresh value of each kind, so that a sub that changes its argument
# changes only its own copy.
my @makers = (
    [undef => sub { undef }],           [empty => sub { '' }],
    [word => sub { 'qiv' }],            [negative => sub { -1 }],
    [huge => sub { 18446744073709551615 }], [fraction => sub { 1.5 }],
    [infinite => sub { 9**9**9 }],      [wide => sub { "\x{263a}qiv" }],
    [nul => sub { "q\0iv" }],           [vstring => sub { v1.2.3 }],
    [array_ref => sub { [1] }],         [hash_ref => sub { { hv_fetchs => 1 } }],
    [code_ref => sub { sub { 7 } }],    [scalar_ref => sub { \'x' }],
    [glob => sub { *STDOUT }],          [glob_ref => sub { \*STDOUT }],
    [regexp => sub { qr/x/ }],          [object => sub { bless {}, 'Counted' }],
    [tied => sub { tie my $t, 'Counted', 'qiv'; $t }],
);

my @subs = (
    (map { [$_, 1] } qw(SvPVbyte SvPV_nolen SvPV_const SvPV_mutable SvPV_flags SvPV_flags_const
        SvPV_flags_const_nolen SvPV_flags_mutable SvPV_force SvPV_force_nolen SvPV_force_mutable
        SvPV_force_nomg SvPV_force_nomg_nolen SvPV_force_flags SvPV_force_flags_nolen
        SvPV_force_flags_mutable SvPV_nolen_const SvPV_nomg SvPV_nomg_const SvPV_nomg_const_nolen
        TestSvPVX_const TestSvPVX_mutable sv_catpvs sv_setpvs sv_vcatpvf sv_vsetpvf sv_catpvf_mg
        Zarn_sv_catpvf_mg sv_catpvf_mg_nocontext sv_setpvf_mg Zarn_sv_setpvf_mg sv_setpvf_mg_nocontext
        SVf croak_NVgf with_THX_arg SvVSTRING_mg sv_magic_portable sv_setuv newSVuv sv_2uv SvUVx
        no_THX_arg boolSV dXSTARG dAXMARK xsreturn ZARN_ABS grok_number grok_bin grok_hex grok_oct
        ZN_ppaddr Zarn_ppaddr_t hv_fetchs HvNAME_get HvNAMELEN_get ZN_na exception no_dummy_parser_vars)),
    (map { [$_, 2] } qw(sv_catpv_mg sv_catpvn_mg sv_catsv_mg sv_setiv_mg sv_setnv_mg sv_setpv_mg
        sv_setpvn_mg sv_setsv_mg sv_setuv_mg sv_usepvn_mg TestSvUV_set TestSvSTASH_set hv_stores
        get_sv get_av get_hv get_cv gv_stashpvn)),
);

my $calls = 0;
for my $sub (@subs) {
    my ($name, $arity) = @$sub;
    my $code = \&{"Devel::Shimkit::$name"};
    my $survived = 1;
    for my $first (@makers) {
        for my $second ($arity == 2 ? @makers : ([none => undef])) {
            my $a = $first->[1]->();
            my @args = ($a);
            if ($arity == 2) {
                my $b = $second->[1]->();
                push @args, $b;
            }
            # Lookups that create names get fresh names only.
            $args[1] = 0 if $name =~ /^(get_|gv_stash)/;
            my $returned = eval { my @r = $code->(@args); 1 };
            # A refusal is a die with a message, never a silent failure.
            $survived = 0 unless $returned || length $@;
            ++$calls;
        }
    }
    ok($survived, "$name with every kind of argument");
}
ok($calls > 1000, 'all combinations ran');

# Refusals leave their argument as it was.
my $ref = [1, 2];
eval { Devel::Shimkit::TestSvUV_set($ref, 1) };
ok(ref $ref eq 'ARRAY' && "@$ref" eq '1 2', 'TestSvUV_set leaves a reference intact');
my $glob = *STDOUT;
eval { Devel::Shimkit::TestSvUV_set($glob, 1) };
ok(print({$glob} ''), 'TestSvUV_set leaves a glob usable');
my $object = bless [], 'Counted';
eval { Devel::Shimkit::TestSvSTASH_set($object, 'Missing::Package') };
ok(ref $object eq 'Counted' && $object->can('FETCH'), 'TestSvSTASH_set leaves the object in its package');
my $short = 'abcdef';
eval { Devel::Shimkit::SvPV_renew($short, 3, 'longer text') };
ok($short eq 'abcdef', 'SvPV_renew too small leaves the string');
done_testing();
