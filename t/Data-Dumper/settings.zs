# Data::Dumper's configuration: every setting has a package variable that
# new objects start from and a method that sets it (returning the object,
# so calls chain) or, without an argument, returns it.  The defaults are
# the module's documented ones.
use strict;
use Checks;
use Data::Dumper;

# [setting, default, another value]
my @settings = (
    ['Indent', 2, 1], ['Purity', 0, 1], ['Terse', 0, 1], ['Pad', '', '# '],
    ['Varname', 'VAR', 'x'], ['Freezer', '', 'freeze'], ['Toaster', '', 'thaw'],
    ['Deepcopy', 0, 1], ['Quotekeys', 1, 0], ['Bless', 'bless', 'make'],
    ['Pair', ' => ', ': '], ['Maxdepth', 0, 3], ['Sortkeys', 0, 1],
);
for my $row (@settings) {
    my ($name, $default, $other) = @$row;
    no strict 'refs';
    is(${"Data::Dumper::$name"}, $default, "\$Data::Dumper::$name defaults to '$default'");
    my $d = Data::Dumper->new([1]);
    ok($d->can($name) ? 1 : 0, "$name is a method");
    is(scalar $d->$name, $default, "$name without an argument returns the setting");
    my $back = $d->$name($other);
    ok(ref $back && $back == $d, "$name with an argument returns the object");
    is(scalar $d->$name, $other, "$name then returns the new value");
    local ${"Data::Dumper::$name"} = $other;
    is(scalar Data::Dumper->new([1])->$name, $other, "\$Data::Dumper::$name sets new objects");
}

# Only these settings exist: the module defines no other method and no
# other variable, and a new object holds only the keys the dumper reads.
{
    no strict 'refs';
    my @subs = sort grep { defined &{"Data::Dumper::$_"} } keys %Data::Dumper::;
    my @scalars = sort grep { /^[A-Z][a-z]/ && defined ${"Data::Dumper::$_"} } keys %Data::Dumper::;
    is("@subs", join(' ', sort(qw(new bootstrap Dump Dumper DumperX Dumpxs Values Names Reset), map { $_->[0] } @settings)),
       'the methods are the settings and the dump calls');
    is("@scalars", join(' ', sort(map { $_->[0] } @settings)), 'the variables are the settings');
}
ok(!grep({ !/^(todump|names|seen|indent|purity|terse|pad|xpad|apad|sep|pair|varname|freezer|toaster|deepcopy|quotekeys|bless|maxdepth|sortkeys)$/ }
         keys %{ Data::Dumper->new([1]) }), 'a new object holds only the keys the dumper reads');

done_testing();
