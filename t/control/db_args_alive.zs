# @DB::args, filled by caller from package DB, keeps showing the values it
# was filled with after the frame, and the statement that made them, have
# ended: each value stays alive while @DB::args shows it, and goes once
# @DB::args shows something else.
use Checks;
use Carp ();

my @log;
package O;
sub new { my ($class, $name) = @_; bless { name => $name }, $class }
sub DESTROY { push @log, "D:$_[0]{name}" }
package main;

sub copy { my $v = shift; $v }    # a new value, freed with its statement
sub fill { package DB; my @c = caller(1) }
sub shows { join ',', map { my $v = $_; defined $v ? $v : 'u' } @DB::args }

sub plain { fill() }
plain(copy('a'));
my $first = $DB::args[0];
is($first, 'a', 'an argument made by an ended statement is still shown');

plain(map { copy($_) } 1 .. 40);
my $got = eval { fill(); shows() };
is($got, join(',', 1 .. 40), 'asking about an eval frame leaves @DB::args as it was');

sub shifted { my $x = shift; fill() }
shifted(copy('s'), copy('t'));
is(shows(), 's,t', 'arguments shifted off @_ are shown and kept');

# The value's other holder goes while @DB::args shows it; a second fill
# from the same frame takes the same value again.
my @holder = (copy('v'));
sub refill { fill(); @holder = (); fill(); shows() }
is(refill($holder[0]), 'v', 'a refill from the same frame keeps a value only @DB::args held');

sub takes_object { fill() }
{ takes_object(O->new('arg')) }
is(ref $DB::args[0] && $DB::args[0]{name}, 'arg', 'an object argument is intact after its call');
is(join(',', @log), '', 'and alive while @DB::args shows it');
plain(1);
is(join(',', @log), 'D:arg', 'a new fill lets the old values go');

# A destructor asking caller about its own call does not bring the object
# back: it is destroyed once, when its last holder goes.
@log = ();
package P;
sub new { bless {}, shift }
sub DESTROY { push @log, 'D:P'; package DB; my @c = caller(0) }
package main;
{ my $p = P->new }
push @log, 'scope left';
plain(1);
is(join(',', @log), 'D:P,scope left', 'DESTROY asking caller about itself runs once');

# Carp walks the frames from package DB and keeps its own copies: the
# arguments of the frames it walked go as they would without it.
@log = ();
sub warns { local $SIG{__WARN__} = sub { push @log, 'warned' }; Carp::carp('careful') }
{ warns(O->new('carped')) }
push @log, 'scope left';
is(join(',', @log), 'warned,D:carped,scope left', 'Carp leaves no argument alive');

done_testing();
