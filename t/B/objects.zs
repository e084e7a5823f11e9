# B objects for values of every kind, the special values, and the globals
# and utility functions of package B.
use strict;
use Checks;
use B qw(svref_2object class);

sub dies_with { my ($code, $re, $name) = @_; eval { $code->(); 1 } and return ok(0, $name); ok(scalar($@ =~ $re), $name) or print "# died: $@" }

# The class follows the body type of the value.
my $plain;
my @classes = (
    [\1, 'IV'], [\1.5, 'NV'], [\"text", 'PV'], [\$plain, 'NULL'], [[], 'AV'], [{}, 'HV'],
    [sub { 1 }, 'CV'], [\*STDOUT, 'GV'], [*STDOUT{IO}, 'IO'], [qr/ab/, 'REGEXP'],
    [\(bless {}, 'Some'), 'IV'],
);
for my $case (@classes) {
    my ($ref, $want) = @$case;
    is(class(svref_2object($ref)), $want, "class of " . ref($ref) . " is $want");
}
my $mg = "x"; pos($mg) = 0;
is(class(svref_2object(\$mg)), 'PVMG', 'a value with magic is a PVMG');

# The immortals and the null value are special objects, numbered.
for my $case ([\&B::sv_undef, 1], [\&B::sv_yes, 2], [\&B::sv_no, 3]) {
    my $obj = $case->[0]->();
    is(ref($obj) . " " . $$obj, "B::SPECIAL $case->[1]", "special value $case->[1]");
}
is(ref(svref_2object(\undef)), 'B::SPECIAL', 'a reference to undef names the immortal');
is(${svref_2object(\undef)}, 1, '... index 1');
is(${svref_2object([undef])->ARRAYelt(5)}, 0, 'a missing element is special 0');

# The object holds the address of the value itself.
my $x = "x";
is(${svref_2object(\$x)}, B::address($x), 'svref_2object and address agree');
ok(B::address($x) != B::address($plain), 'different values, different addresses');

# An object decodes through the integer value of its inner scalar.
my $inner = "" . B::address($x);
my $by_string = bless \$inner, 'B::PV';
is($by_string->PV, "x", 'an inner string decodes as the address it spells');

dies_with(sub { svref_2object("plain") }, qr/^argument is not a reference/, 'svref_2object needs a reference');
dies_with(sub { B::svref_2object() }, qr/^Usage: B::svref_2object\(sv\)/, 'svref_2object usage');
dies_with(sub { B::main_root(1) }, qr/^Usage: B::main_root\(\)/, 'main_root takes no argument');

# Op numbers and run-function names, from the op table.
for my $case (['null', 0], ['pp_null', 0], ['custom', 365], ['const', B::opnumber('pp_const')],
              ['no_such_op', -1], ['pp_', -1], ['', -1]) {
    is(B::opnumber($case->[0]), $case->[1], "opnumber '$case->[0]'");
}
is(B::ppname(B::opnumber('const')), 'pp_const', 'ppname inverts opnumber');
for my $case ([0, 'pp_null'], [365, 'pp_custom'], [366, undef], [-1, undef], [4294967296, 'pp_null']) {
    is(B::ppname($case->[0]), $case->[1], "ppname $case->[0]");
}

# One-at-a-time hash with seed 0; expected values computed with python3:
#   h=0; for b in data: h=(h+b)&M; h=(h+(h<<10))&M; h^=h>>6
#   h=(h+(h<<3))&M; h^=h>>11; h=(h+(h<<15))&M
for my $case (['', '0x0'], ['a', '0xca2e9442'], ['abc', '0xed131f5b'], ["\xff\x00", '0x58e312cf'],
              ['The quick brown fox', '0x43cf4eff']) {
    is(B::hash($case->[0]), $case->[1], "hash of '$case->[0]'");
}

for my $case ([4294967295, -1], [2147483648, -2147483648], [-1, -1], [2147483647, 2147483647],
              [4294967296 + 5, 5], ["12abc", 12]) {
    no warnings;
    is(B::cast_I32($case->[0]), $case->[1], "cast_I32 $case->[0]");
}

# Globals.
is(class(B::main_root()), 'LISTOP', 'main_root is the leave op');
is(B::main_root()->name, 'leave', 'main_root name');
is(B::main_start()->name, 'enter', 'main_start is the first op run');
is(class(B::main_cv()), 'CV', 'main_cv');
is(B::defstash()->NAME, 'main', 'defstash is main');
is(B::curstash()->NAME, 'main', 'curstash while running main');
is(B::inc_gv()->NAME, 'INC', 'inc_gv names *INC');
ok(B::inc_gv()->HV->KEYS > 0, 'loaded files are in %INC');
is(class(B::comppadlist()), 'AV', 'comppadlist is the main pad list');
my $ff = $^L;
is(class(B::formfeed()), 'PV', 'formfeed holds $^L once it is used');
is(B::formfeed()->PV, "\f", '... its default');
is(ref(B::warnhook()), 'B::SPECIAL', 'no __WARN__ hook');
{
    local $SIG{__WARN__} = sub { };
    is(B::warnhook()->ROK, 2048, 'a __WARN__ hook is a reference');
    is(class(B::warnhook()->RV), 'CV', '... to its code');
}
ok(B::sub_generation() >= 1, 'sub_generation counts');
is(B::dowarn(), 0, 'dowarn without -w');
my @none = B::threadsv_names();
is(scalar(@none), 0, 'threadsv_names is empty');
is(class(B::end_av()), 'SPECIAL', 'no END blocks');

done_testing();
