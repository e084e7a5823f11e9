# Comparison blocks that change the globs of $a and $b: deleting the glob
# from its package, undefining it, or pointing its scalar elsewhere.  The
# sort finishes, the sorted values and the list sorted are intact, and $a
# and $b have their old values afterwards.  Each case runs in a package of
# its own, since its comparison changes that package's globs for good.
use Checks;

# (nothing else names this package's $a, so the package held its glob alone)
package DeleteGlob;
our @r = sort { delete $DeleteGlob::{a}; 0 } 5, 3, 4, 1, 2;
main::is(join(',', sort @r), '1,2,3,4,5', 'glob deleted from its package: every value sorted');

package UndefGlob;
our ($a, $b) = ('before a', 'before b');
our @s = (3, 1, 2);
our @r = sort { undef *a; $b <=> $a } @s;
main::is(join(',', sort @r), '1,2,3', 'glob undefined: every value sorted');
main::is(join(',', @s), '3,1,2', 'glob undefined: the list sorted is intact');
main::is("$UndefGlob::a|$UndefGlob::b", 'before a|before b', 'glob undefined: $a and $b restored');

package PointGlob;
our ($a, $b) = ('before a', 'before b');
our @s = (3, 1, 2);
our @r = sort { *a = \1; *b = \2; 0 } @s;
main::is(join(',', @s), '3,1,2', 'scalar slot replaced: the list sorted is intact');
$_ .= '!' for @s;
main::is(join(',', @s), '3!,1!,2!', 'scalar slot replaced: its elements can still be written');
main::is(join(',', sort @r), '1,2,3', 'scalar slot replaced: every value sorted');
main::is("$a|$b", 'before a|before b', 'scalar slot replaced: $a and $b restored');

package InPlace;
our @s = (3, 1, 2);
@s = sort { *a = \0; $b <=> $a } @s;
main::is(join(',', sort @s), '1,2,3', 'in-place sort with the slot replaced keeps every value');

package main;
done_testing();
