# Tied scalars, arrays and hashes: every access becomes a method call on
# the tie object, which records the calls in @log.
use Checks;
my @log;

package Counter;
sub TIESCALAR { my ($class, $start) = @_; push @log, "TIESCALAR $start"; my $v = $start; bless \$v, $class }
sub FETCH { my $self = shift; push @log, "FETCH"; $$self++ }
sub STORE { my ($self, $v) = @_; push @log, "STORE $v"; $$self = $v }
sub UNTIE { push @log, "UNTIE $_[1]" }
sub DESTROY { push @log, "DESTROY" }

package Arr;
sub TIEARRAY { my $class = shift; bless { a => [@_] }, $class }
sub FETCH { my ($s, $i) = @_; push @log, "FETCH $i"; $s->{a}[$i] }
sub STORE { my ($s, $i, $v) = @_; push @log, "STORE $i $v"; $s->{a}[$i] = $v }
sub FETCHSIZE { my $s = shift; push @log, "FETCHSIZE"; scalar @{ $s->{a} } }
sub STORESIZE { my ($s, $n) = @_; push @log, "STORESIZE $n"; $#{ $s->{a} } = $n - 1 }
sub PUSH { my $s = shift; push @log, "PUSH @_"; push @{ $s->{a} }, @_ }
sub POP { my $s = shift; push @log, "POP"; pop @{ $s->{a} } }
sub SHIFT { my $s = shift; push @log, "SHIFT"; shift @{ $s->{a} } }
sub UNSHIFT { my $s = shift; push @log, "UNSHIFT @_"; unshift @{ $s->{a} }, @_ }
sub CLEAR { my $s = shift; push @log, "CLEAR"; @{ $s->{a} } = () }
sub EXTEND { }

package Hsh;
sub TIEHASH { push @log, "TIEHASH"; bless { h => {}, order => [] }, shift }
sub FETCH { my ($s, $k) = @_; push @log, "FETCH $k"; $s->{h}{$k} }
sub STORE { my ($s, $k, $v) = @_; push @log, "STORE $k $v"; push @{ $s->{order} }, $k unless exists $s->{h}{$k}; $s->{h}{$k} = $v }
sub EXISTS { my ($s, $k) = @_; push @log, "EXISTS $k"; exists $s->{h}{$k} }
sub DELETE { my ($s, $k) = @_; push @log, "DELETE $k"; @{ $s->{order} } = grep { $_ ne $k } @{ $s->{order} }; delete $s->{h}{$k} }
sub CLEAR { my $s = shift; push @log, "CLEAR"; %{ $s->{h} } = (); @{ $s->{order} } = () }
sub FIRSTKEY { my $s = shift; push @log, "FIRSTKEY"; $s->{i} = 0; $s->{order}[0] }
sub NEXTKEY { my ($s, $last) = @_; push @log, "NEXTKEY $last"; $s->{order}[ ++$s->{i} ] }

package main;

# scalar
my $obj = tie my $c, 'Counter', 5;
ok(ref $obj eq 'Counter', 'tie returns the object');
ok("@log" eq 'TIESCALAR 5', "constructor args: @log");
@log = ();
my $a = $c; my $b = $c;
ok($a == 5 && $b == 6, "each read fetches: $a $b");
$c = 42;
ok("@log" eq 'FETCH FETCH STORE 42', "log: @log");
ok(tied($c) == $obj, 'tied returns the object');
@log = ();
undef $obj;
untie $c;
ok("@log" eq 'UNTIE 0 DESTROY', "untie with no other refs: @log");
@log = ();
my $plain = $c;
ok(!@log, 'no calls after untie');

# array
@log = ();
tie my @t, 'Arr', 'a', 'b', 'c';
my $x = $t[1];
ok($x eq 'b' && "@log" eq 'FETCH 1', "element fetch: @log");
@log = ();
$t[2] = 'z';
ok("@log" eq 'STORE 2 z', "element store: @log");
@log = ();
my $size = @t;
ok($size == 3 && $#t == 2, "size $size");
push @t, 'd', 'e';
ok(index("@log", "PUSH d e") >= 0, "push: @log");
my $p = pop @t;
my $s = shift @t;
unshift @t, 'q';
ok($p eq 'e' && $s eq 'a', "pop/shift: $p $s");
ok(join(',', @t) eq 'q,b,z,d', 'list fetch: ' . join(',', @t));
@log = ();
@t = (1, 2);
ok(index("@log", "CLEAR") == 0 && join(',', @t) eq '1,2', "list assign: @log");
$#t = 0;
ok(index("@log", "STORESIZE 1") >= 0, "storesize: @log");
my $idx = -1;
@log = ();
$x = $t[$idx];
ok("@log" eq "FETCHSIZE FETCH 0", "negative index normalised: @log");
untie @t;
ok(@t == 0, 'untied array is the plain one again');

# hash
@log = ();
tie my %h, 'Hsh';
$h{one} = 1; $h{two} = 2; $h{three} = 3;
ok(join(',', keys %h) eq 'one,two,three', 'keys in tie order');
ok(join(',', values %h) eq '1,2,3', 'values');
my @pairs;
while (my ($k, $v) = each %h) { push @pairs, "$k=$v" }
ok("@pairs" eq 'one=1 two=2 three=3', "each: @pairs");
@log = ();
ok(exists $h{two} && !exists $h{four}, 'exists');
ok("@log" eq 'EXISTS two EXISTS four', "exists calls: @log");
@log = ();
my $d = delete $h{two};
ok($d == 2 && "@log" eq 'DELETE two', "delete: @log");
@log = ();
ok(%h ? 1 : 0, 'hash true in boolean context');
ok("@log" eq 'FIRSTKEY', "boolean context calls FIRSTKEY once: @log");
%h = ();
ok(!%h, 'cleared');
ok(ref tied(%h) eq 'Hsh', 'tied on hash');
untie %h;
ok(!defined tied(%h), 'untied');

# a constructor that returns no object leaves the variable untied
{ package NoObj; sub TIESCALAR { 7 } }
my $r = tie my $u, 'NoObj';
ok($r == 7 && !defined tied($u), 'non-object result');

# a class without the constructor
eval { tie my @z, 'NoSuchClass' };
ok(index($@, q{Can't locate object method "TIEARRAY" via package "NoSuchClass"}) == 0, "missing constructor: $@");

done_testing();
