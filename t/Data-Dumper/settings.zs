# Data::Dumper's configuration: every setting has a package variable that
# new objects start from and a method that sets it (returning the object,
# so calls chain) or, without an argument, returns it.  Useqq, Useperl,
# Deparse and Sparseseen are kept but change nothing in the text.  The
# defaults are the module's documented ones.
use strict;
use Checks;
use Data::Dumper;

# [setting, default, another value]
my @settings = (
    ['Indent', 2, 1], ['Purity', 0, 1], ['Terse', 0, 1], ['Pad', '', '# '],
    ['Varname', 'VAR', 'x'], ['Freezer', '', 'freeze'], ['Toaster', '', 'thaw'],
    ['Deepcopy', 0, 1], ['Quotekeys', 1, 0], ['Bless', 'bless', 'make'],
    ['Pair', ' => ', ': '], ['Maxdepth', 0, 3], ['Sortkeys', 0, 1],
    ['Useqq', 0, 1], ['Useperl', 0, 1], ['Deparse', 0, 1], ['Sparseseen', 0, 1],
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

# The settings without effect leave the text as it is, set by method or by
# variable.
my $data = [1, "a\nb", "caf\x{E9}", "\x{263A}", {k => sub { 1 }}, \"x"];
my $plain = scalar Data::Dumper->new([$data, $data])->Sortkeys(1)->Dump;
for my $name (qw(Useqq Useperl Deparse Sparseseen)) {
    is(scalar Data::Dumper->new([$data, $data])->Sortkeys(1)->$name(1)->Dump, $plain, "$name(1) changes nothing");
    no strict 'refs';
    local ${"Data::Dumper::$name"} = 1;
    is(scalar Data::Dumper->new([$data, $data])->Sortkeys(1)->Dump, $plain, "\$Data::Dumper::$name = 1 changes nothing");
}
is(scalar Data::Dumper->new([1])->Useqq(1)->Dump, "\$VAR1 = 1;\n", 'Useqq chains into Dump');
{
    local $Data::Dumper::Useqq = 1;
    is(Dumper("a\tb"), "\$VAR1 = 'a\tb';\n", 'Dumper under $Data::Dumper::Useqq');
}

done_testing();
