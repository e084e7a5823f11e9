# Lines inside eval text count from 1 at its start: dies, warnings,
# __LINE__ and caller name "(eval N)" and the line of the statement they
# belong to; an eval inside an eval counts its own text; a die that
# propagates names the outer eval's line.
use strict;
use warnings;
use Checks;

eval "\n\ndie";
like($@, qr/^Died at \(eval \d+\) line 3\.$/, 'die on the third line');
is(eval("\n\n__LINE__"), 3, '__LINE__ on the third line');
eval "1;\n\n\n;die";
like($@, qr/ line 4\.$/, 'a statement after blank lines');
eval "\n\nmy \$s = 'a\n\nb' . die;";
like($@, qr/ line 3\.$/, 'a statement that spans lines: the line it starts on');

my @warned;
{
    local $SIG{__WARN__} = sub { push @warned, $_[0] };
    eval "\n\nwarn 'w'";
    eval "\n\nmy \$u; my \$z = 1 + \$u;";
}
like($warned[0], qr/^w at \(eval \d+\) line 3\.$/, 'warn on the third line');
like($warned[1], qr/^Use of uninitialized value \$u in addition \(\+\) at \(eval \d+\) line 3\.$/,
     'a run-time warning on the third line');

eval "\n\n1 + ;";
like($@, qr/^syntax error at \(eval \d+\) line 3, at EOF/, 'a syntax error on the third line');

sub where { my @c = caller; "$c[2]" }
is(eval("\n\nwhere()"), 3, 'caller inside the eval');
my $line = __LINE__; my $outer = eval "\n\n(caller(0))[2]";
is($outer, $line, 'the eval frame has the line of the statement that ran it');

eval "\n\neval \"\\n\\ndie\"; die";
my ($inner, $outer_line) = $@ =~ /^Died at \(eval (\d+)\) line 3\.\n\t\.\.\.propagated at \(eval (\d+)\) line 3\.$/;
ok(defined $inner && $inner == $outer_line + 1, 'a die propagated out of a nested eval') or diag($@);

eval "\n#line 50\ndie";
like($@, qr/^Died at \(eval \d+\) line 50\.$/, 'a line directive without a name');
eval "\n\n#line 1 \"x\"\n#line 2 \"y\"\ndie";
is($@, "Died at y line 2.\n", 'the last of two directives holds');
done_testing();
