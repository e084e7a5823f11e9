# Devel::Shimkit stack and results: the push forms, the pad target, fixed
# counts, the context constants, type sizes, the absolute value and the
# number parsers.
use strict;
use Checks;
use Devel::Shimkit;

my %pushed = (s => 'foo,bar,42', p => 'one,two,three', n => '0.5,-0.25,0.125', i => '-1,2,-3', u => '1,2,3');
for my $kind (sort keys %pushed) {
    for my $form ("mPUSH$kind", "mXPUSH$kind") {
        my $code = \&{"Devel::Shimkit::$form"};
        my @got = $code->();
        is(join(',', @got), $pushed{$kind}, "$form");
        # In the middle of a long list, so that the stack has to grow.
        my @around = (1 .. 200, $code->(), 201 .. 400);
        is(join(',', @around[200 .. 202]), $pushed{$kind}, "$form inside a long list");
        is(scalar(@around), 403, "$form leaves the rest of the list");
    }
}
my ($first, $second, $third) = Devel::Shimkit::mPUSHs();
ok($first eq 'foo' && length($second) == 3 && $third == 42, 'mPUSHs: the three values exactly');

is(Devel::Shimkit::dXSTARG(41), 42, 'dXSTARG');
my $sum = Devel::Shimkit::dXSTARG(1) + Devel::Shimkit::dXSTARG(2);
is($sum, 5, 'dXSTARG twice in one expression');
my @two = (Devel::Shimkit::dXSTARG(9), Devel::Shimkit::dXSTARG(19));
is("@two", '10 20', 'two results of one target stay distinct in a list');
my @mapped = map { Devel::Shimkit::dXSTARG($_) } 1 .. 3;
is("@mapped", '2 3 4', 'one call site, many results: each keeps its value');
is(Devel::Shimkit::dAXMARK(43), 42, 'dAXMARK');
is(Devel::Shimkit::XSRETURN_UV(), 42, 'XSRETURN_UV');
is(Devel::Shimkit::PUSHu(), 42, 'PUSHu');
is(Devel::Shimkit::XPUSHu(), 43, 'XPUSHu');
is(Devel::Shimkit::prepush(), 42, 'prepush');
is(join(',', Devel::Shimkit::xsreturn(0)), 'test1', 'xsreturn(0): one value');
is(join(',', Devel::Shimkit::xsreturn(1)), 'test1,test2', 'xsreturn(1): two values');

my @constants = ([G_SCALAR => 2], [G_ARRAY => 3], [G_DISCARD => 4],
                 [iv_size => 1], [uv_size => 1], [iv_type => 1], [uv_type => 1]);
for my $case (@constants) {
    my ($name, $want) = @$case;
    is((\&{"Devel::Shimkit::$name"})->(), $want, $name);
}

# The absolute value of the low 32 bits, taken as signed.
my @abs = ([-5, 5], [5, 5], [0, 0], [4294967291, 5], [2147483647, 2147483647], [-2147483648, 2147483648],
           [4294967296, 0], ['-7xyz', 7]);
for my $case (@abs) {
    my ($in, $want) = @$case;
    is(Devel::Shimkit::ZARN_ABS($in), $want, "ZARN_ABS($in)");
}

# Number parsers, under both names; the flags word starts at 0 (plain parse).
my @grok = (
    [grok_number => '42', '42'], [grok_number => 'abc', undef], [grok_number => '  17', '17'],
    [grok_number => '18446744073709551615', '18446744073709551615'], [grok_number => '1.5', '1'],
    [grok_number => '', undef], [grok_number => '-3', '3'],
    [grok_hex => 'ff', '255'], [grok_hex => 'FFz', '255'], [grok_hex => '', '0'],
    [grok_bin => '101', '5'], [grok_bin => '1012', '5'],
    [grok_oct => '777', '511'], [grok_oct => '778', '63'],
);
for my $case (@grok) {
    my ($name, $in, $want) = @$case;
    for my $full ($name, "Zarn_$name") {
        my $got = (\&{"Devel::Shimkit::$full"})->($in);
        if (defined $want) { is($got, $want, "$full('$in')") }
        else { ok(!defined $got, "$full('$in') is undef") }
    }
}
done_testing();
