# Less common paths of tied aggregates: SCALAR, boolean context during
# each, proxies, negative FETCHSIZE, self-ties, DESTROY at untie, nested
# data in tied hashes, local on tied elements.
use Checks;
my @log;

package H;
sub TIEHASH { bless { d => { a => 1, b => 2 } }, shift }
sub FETCH { push @log, "FETCH $_[1]"; $_[0]{d}{ $_[1] } }
sub STORE { push @log, "STORE $_[1]"; $_[0]{d}{ $_[1] } = $_[2] }
sub EXISTS { exists $_[0]{d}{ $_[1] } }
sub DELETE { delete $_[0]{d}{ $_[1] } }
sub CLEAR { %{ $_[0]{d} } = () }
sub FIRSTKEY { push @log, 'FIRSTKEY'; my @k = sort keys %{ $_[0]{d} }; $_[0]{k} = \@k; shift @k }
sub NEXTKEY { push @log, 'NEXTKEY'; shift @{ $_[0]{k} } }
package HS;
our @ISA = ('H');
sub SCALAR { push @log, 'SCALAR'; 'scalar says hi' }
package A;
sub TIEARRAY { bless [], shift }
sub FETCHSIZE { -5 }
package Self;
sub TIEHASH { my ($c, $h) = @_; bless $h, $c }
package main;

tie my %h, 'H';
@log = ();
my $t = %h ? 'true' : 'false';
ok($t eq 'true' && "@log" eq 'FIRSTKEY', "boolean without SCALAR: @log");
@log = ();
my ($k) = each %h;
my $during = %h ? 1 : 0;
ok($during && "@log" eq 'FIRSTKEY', "boolean during each: @log");
keys %h;
tie my %s, 'HS';
@log = ();
ok(scalar(%s) eq 'scalar says hi' && "@log" eq 'SCALAR', "SCALAR method: @log");

# an element passed to a sub is read through FETCH when used
@log = ();
sub read_twice { my $x = $_[0]; my $y = $_[0]; "$x$y" }
ok(read_twice($h{a}) eq '11', 'aliased element');
@log = ();
$h{a}++;
ok("@log" eq 'FETCH a STORE a' && $h{a} == 2, "increment: @log");
@log = ();
$h{b} .= 'x';
ok("@log" eq 'FETCH b STORE b', "append: @log");
# nested data inside a tied hash
$h{list} = [1, 2];
push @{ $h{list} }, 3;
ok("@{ $h{list} }" eq '1 2 3', 'reference stored in a tied hash');
# local on a tied hash element stores and restores through the methods
@log = ();
{ local $h{a} = 'tmp'; ok($h{a} eq 'tmp', 'local value'); }
ok($h{a} == 2, "restored: @log");

tie my @a, 'A';
eval { my $size = @a };
ok(index($@, 'FETCHSIZE returned a negative value at ') == 0, "negative size: $@");

my %self;
eval { tie %self, 'Self', \%self };
ok(index($@, 'Self-ties of arrays and hashes are not supported at ') == 0, "self tie: $@");

# DESTROY runs when untie drops the last reference
package D; my $destroyed; sub TIESCALAR { bless {}, shift } sub FETCH { 1 } sub DESTROY { $destroyed++ } package main;
tie my $sc, 'D';
ok(!$destroyed, 'alive while tied');
untie $sc;
ok($destroyed == 1, 'DESTROY at untie');
{ tie my $inner, 'D'; }
ok($destroyed == 2, 'DESTROY when a tied lexical goes out of scope');

# tie returns what a non-object constructor returned and keeps an old tie
package Keep; sub TIESCALAR { $_[1] ? bless({}, $_[0]) : undef } sub FETCH { 'kept' } package main;
tie my $kv, 'Keep', 1;
my $r = tie $kv, 'Keep', 0;
ok(!defined $r && $kv eq 'kept', 'failed retie keeps the old tie');
# untie of a handle that was never tied
ok(untie(*NEVER) ? 1 : 0, 'untie of a plain glob is true');
done_testing();
