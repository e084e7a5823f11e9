# Devel::Shimkit values: setters and appenders that run set-magic, magic
# lookup and attachment, direct slot writes and their refusals, reference
# counts, typed creation, unsigned conversions, truth and memory helpers.
use strict;
use Checks;
use Devel::Shimkit;

sub fails_with {
    my ($code, $pattern, $what) = @_;
    ok(!eval { $code->(); 1 } && scalar($@ =~ $pattern), $what) or print "# died with: $@";
}

package Stores;
sub TIESCALAR { my ($class, $value) = @_; bless { value => $value, stores => 0 }, $class }
sub FETCH { $_[0]{value} }
sub STORE { my ($self, $value) = @_; ++$self->{stores}; $self->{value} = $value }
package main;

# [sub, starting value, second argument, expected value]
my @setters = (
    [sv_catpv_mg => 'a', "b\0c", 'ab'],
    [sv_catpvn_mg => 'a', "b\0c", "ab\0c"],
    [sv_catsv_mg => 'a', 'bc', 'abc'],
    [sv_setiv_mg => 'a', -17, -17],
    [sv_setiv_mg => 'a', '12abc', 12],
    [sv_setnv_mg => 'a', 0.25, 0.25],
    [sv_setpv_mg => 'a', "pv\0x", 'pv'],
    [sv_setpvn_mg => 'a', "pv\0x", "pv\0x"],
    [sv_setsv_mg => 'a', 'copy', 'copy'],
    [sv_setuv_mg => 'a', 18446744073709551615, '18446744073709551615'],
    [sv_usepvn_mg => 'a', "own\0buffer", "own\0buffer"],
);
for my $case (@setters) {
    my ($name, $start, $arg, $want) = @$case;
    my $code = \&{"Devel::Shimkit::$name"};
    my $plain = $start;
    my @r = $code->($plain, $arg);
    ok(!@r && $plain eq $want, "$name on a plain variable") or print "# got '$plain'\n";
    tie my $tied, 'Stores', $start;
    $code->($tied, $arg);
    my $self = tied $tied;
    ok($self->{stores} == 1 && $self->{value} eq $want, "$name stores once through a tie")
        or print "# stores $self->{stores}, value '$self->{value}'\n";
}
my $source = 'mine';
my $adopter = '';
Devel::Shimkit::sv_usepvn_mg($adopter, $source);
$source .= ' changed';
is($adopter, 'mine', 'sv_usepvn_mg: the adopted buffer is a copy');
$adopter .= '!';
is($adopter, 'mine!', 'sv_usepvn_mg: the adopted buffer grows');
fails_with(sub { Devel::Shimkit::sv_setiv_mg('lit', 1) }, qr/^Modification of a read-only value attempted/,
           'setting a read-only value croaks');

# Magic.
is(Devel::Shimkit::SvVSTRING_mg(v1.22.333), 1, 'SvVSTRING_mg: a v-string literal');
is(Devel::Shimkit::SvVSTRING_mg('1.22.333'), 0, 'SvVSTRING_mg: a plain string');
tie my $tied_plain, 'Stores', 'x';
is(Devel::Shimkit::SvVSTRING_mg($tied_plain), 0, 'SvVSTRING_mg: other magic only');
my $magic_target = 'plain';
is(Devel::Shimkit::sv_magic_portable($magic_target), 1, 'sv_magic_portable keeps the very pointer');
is(Devel::Shimkit::sv_magic_portable($magic_target), 1, 'and leaves none behind to find next time');
is($magic_target, 'plain', 'the value is untouched');

# Direct slot writes.
my $int = 7;
is(Devel::Shimkit::TestSvUV_set($int, 42), 42, 'TestSvUV_set on an integer variable');
is($int, 42, 'the variable holds the value');
my $big = 1;
is(Devel::Shimkit::TestSvUV_set($big, 18446744073709551615), 42, 'TestSvUV_set with the largest unsigned value');
for my $start (undef, 'text', 1.5) {
    my $v = $start;
    is(Devel::Shimkit::TestSvUV_set($v, 5), 42, 'TestSvUV_set on ' . ($start // 'undef'));
}
my $held = [1, 2];
fails_with(sub { Devel::Shimkit::TestSvUV_set($held, 5) }, qr/^sv is not a scalar with an integer slot/,
           'TestSvUV_set refuses a reference');
is(ref $held, 'ARRAY', 'the reference is intact');
fails_with(sub { Devel::Shimkit::TestSvUV_set(*STDOUT, 5) }, qr/^sv is not a scalar with an integer slot/,
           'TestSvUV_set refuses a glob');
fails_with(sub { Devel::Shimkit::TestSvUV_set(3, 5) }, qr/^Modification of a read-only value attempted/,
           'TestSvUV_set refuses a read-only value');

package Old; sub who { 'old' }
package New; sub who { 'new' }
package main;
my $object = bless {}, 'Old';
my @nothing = Devel::Shimkit::TestSvSTASH_set($object, 'New');
ok(!@nothing && ref($object) eq 'New' && $object->who eq 'new', 'TestSvSTASH_set moves the object');
fails_with(sub { Devel::Shimkit::TestSvSTASH_set($object, 'No::Such::Package') },
           qr/^Can't find package No::Such::Package/, 'TestSvSTASH_set: unknown package');
is(ref $object, 'New', 'the object keeps its package');
fails_with(sub { Devel::Shimkit::TestSvSTASH_set({}, 'New') }, qr/^sv is not a reference to an object/,
           'TestSvSTASH_set: unblessed reference');
fails_with(sub { Devel::Shimkit::TestSvSTASH_set('New', 'New') }, qr/^sv is not a reference to an object/,
           'TestSvSTASH_set: plain string');
is(Devel::Shimkit::ZN_Sv(), 'qiv', 'ZN_Sv usable after the stash passed through it');

# Reference counts.
is(join('', Devel::Shimkit::SvREFCNT()), '1' x 14, 'SvREFCNT: fourteen checks');
is(Devel::Shimkit::newRV_inc_REFCNT(), 1, 'newRV_inc_REFCNT');
is(Devel::Shimkit::newRV_noinc_REFCNT(), 1, 'newRV_noinc_REFCNT');

# Creation and conversion.
is(Devel::Shimkit::newSV_type(), 4, 'newSV_type');
my @unsigned = (
    [0, '0'], [42, '42'], ['4294967296', '4294967296'], ['18446744073709551615', '18446744073709551615'],
);
for my $case (@unsigned) {
    my ($in, $want) = @$case;
    is(Devel::Shimkit::sv_setuv($in), $want, "sv_setuv($in)");
    is(Devel::Shimkit::newSVuv($in), $want, "newSVuv($in)");
    is(Devel::Shimkit::sv_2uv("$in"), $want, "sv_2uv('$in')");
    is(Devel::Shimkit::SvUVx($in), $want, "SvUVx($in)");
}
is(Devel::Shimkit::no_THX_arg('41'), 42, 'no_THX_arg of the string 41');
is(Devel::Shimkit::no_THX_arg(-1), 0, 'no_THX_arg of -1');
is(Devel::Shimkit::no_THX_arg(9223372036854775807), -9223372036854775808, 'no_THX_arg wraps at the top');
# Truth of the low 32 bits.
for my $case ([2, 1], [0, 0], [-1, 1], [4294967296, 0], [4294967297, 1], ['abc', 0]) {
    my ($in, $true) = @$case;
    my $got = Devel::Shimkit::boolSV($in);
    ok($true ? $got eq '1' : ($got eq '' && defined $got), "boolSV($in)");
}

# Memory and pointers.
is(Devel::Shimkit::checkmem(), 4, 'checkmem');
is(Devel::Shimkit::ptrtests(), 63, 'ptrtests');
done_testing();
