# Appending to a value that is not a plain string: $x .= <FH> and $x .= ...
# on a tied scalar (read first, then stored with the line appended), on a
# tied scalar whose FETCH hands out a glob, on a glob copy and on a
# reference (each first turned into its string form).
use Checks;

package Log;
our @calls;
sub TIESCALAR { my ($class, $v) = @_; bless \$v, $class }
sub FETCH { push @calls, 'FETCH'; ${ $_[0] } }
sub STORE { push @calls, "STORE $_[1]"; ${ $_[0] } = $_[1] }
package GlobFetch;
our @ISA = ('Log');
sub FETCH { push @Log::calls, 'FETCH'; *STDERR }
package main;

sub lines { open FH, '<', \"one\ntwo\n" or die "in-memory open: $!" }

lines();
tie my $t, 'Log', 'old:';
@Log::calls = ();
$t .= <FH>;
is(join('|', @Log::calls), "FETCH|STORE old:one\n", 'tied target of a line append: read, then stored once');
is(${ tied $t }, "old:one\n", 'tied target of a line append: the stored value');

tie my $g, 'GlobFetch';
@Log::calls = ();
$g .= <FH>;
is(${ tied $g }, "*main::STDERRtwo\n", 'tied target that fetches a glob: the glob name, then the line');

lines();
my $copy = *STDOUT;
$copy .= <FH>;
is($copy, "*main::STDOUTone\n", 'glob copy as the target of a line append');
my $ref = [];
my $shown = "$ref";
$ref .= <FH>;
is($ref, "${shown}two\n", 'reference as the target of a line append');
close FH;

tie my $c, 'GlobFetch';
@Log::calls = ();
$c .= 'tail';
is(join('|', @Log::calls), 'FETCH|STORE *main::STDERRtail', 'tied glob fetch then .=: read once, stored once');
my $plain = *STDOUT;
$plain .= 'z';
is($plain, '*main::STDOUTz', 'glob copy then .=: a plain string again');
is(ref(\$plain), 'SCALAR', 'glob copy then .=: no longer a glob');

done_testing();
