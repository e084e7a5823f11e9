# The smallest debugger: package DB with the hooks -d expects.  DB::DB runs
# before each statement and does nothing; DB::sub calls the sub named or
# referenced by $DB::sub with the caller's arguments and context, so a call
# routed through it returns what a direct call would.
package DB;

our ($single, $trace, $signal, $sub, %sub, @args);

sub DB { return; }

*DB::sub = sub { &$DB::sub };

1;
