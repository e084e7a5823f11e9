# attributes: the native half applies lvalue and method on subs and shared
# on variables, returns the other names, reports the built-in attributes,
# guesses the package of a referent and names its basic type.
use Checks;
use attributes;

sub plain { 1 }
my $v;
sub both : lvalue method { $v }

# [what, referent, names, left over, attributes fetched afterwards]
my @modify = (
    ['sub: lvalue Foo -method', \&plain, [qw(lvalue Foo -method)], 'Foo', 'lvalue'],
    ['sub: -lvalue method',     \&plain, [qw(-lvalue method)],     '',    'method'],
    ['sub: six letters, not built in', \&plain, [qw(lvaluX methoX Lvalue -lvalueX)], 'lvaluX methoX Lvalue -lvalueX', 'method'],
    ['sub: shared is not built in', \&plain, [qw(shared -method)], 'shared', ''],
    ['scalar: method goes back', \my $s, [qw(method shared Bar)], 'method Bar', ''],
    ['array: shared applies',    [],     [qw(shared)],            '',    ''],
    ['hash: lvalue goes back',   {},     [qw(lvalue -Baz)],       'lvalue -Baz', ''],
);
for my $case (@modify) {
    my ($what, $ref, $names, $left, $fetched) = @$case;
    is(join(' ', attributes::_modify_attrs($ref, @$names)), $left, "_modify_attrs $what");
    is(join(' ', attributes::_fetch_attrs($ref)), $fetched, "_fetch_attrs after $what");
}

is(join(' ', attributes::_fetch_attrs(\&both)), 'lvalue method', '_fetch_attrs of a sub declared with both');
is(join(' ', attributes::get(\&both)), 'lvalue method', 'attributes::get of the same sub');

ok(!eval { attributes::_modify_attrs(\my $t, 'shared', '-shared'); 1 }
   && $@ =~ /^A variable may not be unshared at /, '-shared on a variable croaks');

{
    package Foo;
    sub new { bless $_[1], $_[0] }
    sub meth { 1 }
}
my $anon = sub { 1 };
our @glob_array;
# [what, reference, package]
my @stash = (
    ['object of class Foo (hash)', Foo->new({}), 'Foo'],
    ['object of class Foo (code)', Foo->new(sub { 1 }), 'Foo'],
    ['named sub of main',          \&plain,      'main'],
    ['named sub of Foo',           \&Foo::meth,  'Foo'],
    ['anonymous sub',              $anon,        'main'],
    ['glob',                       \*Foo::meth,  'Foo'],
    ['anonymous array',            [],           undef],
    ['scalar',                     \1,           undef],
);
is(attributes::_guess_stash($_->[1]), $_->[2], "_guess_stash of $_->[0]") for @stash;

# [reference, basic type]
my @types = ([\1, 'SCALAR'], [[], 'ARRAY'], [{}, 'HASH'], [\&plain, 'CODE'], [\*STDOUT, 'GLOB'],
             [\\1, 'REF'], [Foo->new([]), 'ARRAY'], [qr/x/, 'REGEXP']);
is(attributes::reftype($_->[0]), $_->[1], "reftype $_->[1]") for @types;

# Usage: a missing, undefined or non-reference argument, or a wrong count.
my @usage = (
    ['_modify_attrs', sub { attributes::_modify_attrs() },      '@attributes'],
    ['_modify_attrs', sub { attributes::_modify_attrs('x', 'lvalue') }, '@attributes'],
    ['_modify_attrs', sub { attributes::_modify_attrs(undef) }, '@attributes'],
    ['_fetch_attrs',  sub { attributes::_fetch_attrs('x') },    '$reference'],
    ['_fetch_attrs',  sub { &attributes::_fetch_attrs([], []) }, '$reference'],
    ['_guess_stash',  sub { &attributes::_guess_stash() },      '$reference'],
    ['reftype',       sub { attributes::reftype(undef) },       '$reference'],
);
for my $case (@usage) {
    my ($sub, $code, $params) = @$case;
    ok(!eval { $code->(); 1 } && $@ =~ /^Usage: attributes::\Q$sub($params)\E at /, "usage of $sub")
        or print "# $@";
}

# Declarations go through the script half.
my $declared = eval q{ sub decl : method { 1 } 1 };
ok($declared && join(' ', attributes::get(\&decl)) eq 'method', 'a declared method attribute is applied');
ok(!eval q{ sub bad : Nonesuch { 1 } 1 } && $@ =~ /Invalid CODE attribute: Nonesuch/, 'an unknown attribute is refused')
    or print "# $@";

# Variables: shared is built in, the rest goes to the package's handler.
{
    package Handled;
    our @seen;
    sub MODIFY_SCALAR_ATTRIBUTES { my ($package, $ref, @attrs) = @_; push @seen, @attrs; return grep { $_ ne 'Mine' } @attrs }
}
ok(eval q{ package Handled; my $v : shared = 1; my $w : shared Mine = 2; 1 }, 'my variables with attributes')
    or print "# $@";
is(join(' ', @Handled::seen), 'Mine', 'the handler sees only the attributes that are not built in');
ok(!eval q{ package Handled; my $x : Other = 1; 1 } && $@ =~ /Invalid SCALAR attribute: Other/, 'one the handler refuses')
    or print "# $@";

done_testing();
