# An undefined value used in a pattern's code block: the warning names the
# variable of the block, or none, never a variable of the code around the
# pattern, whose pad the block does not run with.  The same with the
# traced engine of the re module.
use strict;
use warnings;
use Checks;

my @warnings;
local $SIG{__WARN__} = sub { push @warnings, $_[0] };
sub warned_about {
    my ($name, $run) = @_;
    @warnings = ();
    $run->();
    my @uninit = grep { /^Use of uninitialized value/ } @warnings;
    is(scalar(@uninit), 1, "one warning for $name") or diag(@warnings);
    like($uninit[0] // '', qr/^Use of uninitialized value (?:\Q$name\E )?in concatenation \(\.\) or string at /,
         "the warning names $name or nothing");
}

my ($outer, $other) = (undef, 1);
warned_about('$x', sub { 'a' =~ /a(?{ my $x; my $s = "v=$x"; })/ });
warned_about('$outer', sub { 'a' =~ /a(?{ my $s = "o=$outer"; })/ });
sub in_sub { my ($first, $second) = (1, undef); 'b' =~ /b(?{ my $y; my $s = "y=$y" })/ }
warned_about('$y', \&in_sub);
{
    use re 'debug';
    BEGIN { ${^RE_DEBUG_FLAGS} = 0 }
    warned_about('$u', sub { 'e' =~ /e(?{ my $u; my $s = "u=$u" })/ });
}
# the traced engine in a program with no other variable of its own
{
    my $out = `$^X -e 'use warnings; use re "debug"; BEGIN { \${^RE_DEBUG_FLAGS} = 0 } "e" =~ /e(?{ my \$u; my \$s = "u=\$u" })/; print "ran\n"' 2>&1`;
    ok($? == 0 && $out =~ /^Use of uninitialized value (?:\$u )?in concatenation .*\nran\n\z/,
       "a program of its own runs to its end (status $?)") or diag($out);
}
# outside a code block the name is still given
warned_about('$outer', sub { my $s = "o=$outer" });
done_testing();
