# Under strict references a constant string longer than one byte that ends
# in "::" names a package's symbol table: it may be used as a hash or a
# scalar name.  Everything else (an array or a glob of that name, a name
# without the "::", a name that is not a constant) stays refused.
use Checks;

package Foo::Bar;
our $marker = 1;
package main;

my $refused = qr/^Can't use string \("[^"]*"\) as (?:a SCALAR|an ARRAY|a HASH|a symbol) ref while "strict refs" in use/;

my @allowed = (
    ['%{"main::"}',           'use strict; scalar(keys %{"main::"}) > 0'],
    ['\%{"Foo::Bar::"}',      'use strict; my $r = \%{"Foo::Bar::"}; exists $r->{marker}'],
    ['%{"::"}',               'use strict; exists ${"::"}{"main::"}'],
    ['${"main::"}',           'use strict; !defined ${"main::"}'],
    ['"Foo::"->{...}',        'use strict; exists "Foo::"->{"Bar::"}'],
);
for my $case (@allowed) {
    my ($name, $code) = @$case;
    my $result = eval $code;
    is($@, '', "allowed under strict refs: $name");
    ok($result, "reaches the symbol table: $name");
}

my @refused = (
    ['an array of that name',  'use strict; my @x = @{"main::"}; 1'],
    ['a glob of that name',    'use strict; my $x = *{"main::"}; 1'],
    ['no trailing "::"',       'use strict; my %x = %{"main"}; 1'],
    ['one ":" only',           'use strict; my %x = %{"Foo::Bar:"}; 1'],
    ['a single ":"',           'use strict; my %x = %{":"}; 1'],
    ['a name in a variable',   'use strict; my $n = "main::"; my %x = %$n; 1'],
    ['a name built at run time', 'use strict; my $p = "main"; my %x = %{"${p}::"}; 1'],
);
for my $case (@refused) {
    my ($name, $code) = @$case;
    ok(!eval $code, "refused under strict refs: $name");
    like($@, $refused, "refusal message: $name");
}

done_testing();
