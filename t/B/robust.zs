# Every accessor, given objects of every kind and forged ones, either
# answers or croaks; none reads through an address of the wrong kind.
use strict;
use Checks;
use B;

my $text = "abc";
my $lvalue = \substr($text, 1);
my $root = B::main_root;
my $string_object = B::svref_2object(\"x");
sub forged { my $address = shift; bless \$address, 'B::Forged' }
my @objects = (
    B::sv_undef, B::sv_yes, $root, B::main_start, B::main_cv, $string_object,
    B::svref_2object([1]), B::svref_2object({ a => 1 }), B::svref_2object(\*STDOUT),
    B::svref_2object(*STDOUT{IO}), B::svref_2object(sub { 1 }), B::svref_2object(qr/x/),
    B::svref_2object(\\1), B::svref_2object(\1.5), B::svref_2object($lvalue),
    B::svref_2object(\&B::cstring), ($root->first->sibling->hints_hash),
    forged(0), forged(8), forged(-1), forged("junk"), forged($$root), forged($$root + 1),
    forged($$string_object), forged($$string_object + 1), forged($$string_object + 8),
    \1,
    # pad names, an our name among them
    grep { ref ne 'B::SPECIAL' } B::svref_2object(sub { our $o; my $m; $o })->PADLIST->ARRAYelt(0)->ARRAY,
);

my @classes = qw(OP UNOP BINOP LOGOP LISTOP PMOP SVOP PADOP PVOP LOOP COP SV IV NV PV PVMG
                 REGEXP MAGIC PVLV BM GV IO AV FM CV HV HE RHE);
my ($answered, $refused, $calls) = (0, 0, 0);
my $classes_tried = 0;
for my $class (@classes) {
    no strict 'refs';
    my @names = grep { defined &{"B::${class}::$_"} && !/^(?:walkoptree_debug|oplist)$/ }
                sort keys %{"B::${class}::"};
    $classes_tried++ if @names;
    for my $name (@names) {
        my $code = \&{"B::${class}::$name"};
        for my $object (@objects) {
            for my $args ([$object], [$object, "stdin"], [$object, 0]) {
                $calls++;
                if (eval { my @r = $code->(@$args); 1 }) { $answered++ }
                elsif ($@ =~ /^(?:Usage: |\w+ is not (?:a reference|a valid B object)|argument is not SvROK|(?:REGEX|precomp) is only meaningful on r-magic|Invalid value)/) { $refused++ }
                else { ok(0, "B::${class}::$name: $@") }
            }
        }
    }
}
diag("answered $answered refused $refused");
is($classes_tried, 28, 'each of the 28 classes has accessors to call');
is($answered + $refused, $calls, "every call answered ($answered) or croaked as expected ($refused)");
ok($answered > 300 && $refused > 300, 'both kinds of outcome seen');
done_testing();
