# Tied scalars, arrays and hashes: every access becomes a method call on
# the tie object, which records the calls in @log.
my @log;
my $n = 0;
sub check { die "check() takes a result and a name, line " . (caller)[2] . "\n" unless @_ == 2; my ($ok, $what) = @_; $n++; print $ok ? "ok $n\n" : "not ok $n # $what\n" }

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
check(ref $obj eq 'Counter', 'tie returns the object');
check("@log" eq 'TIESCALAR 5', "constructor args: @log");
@log = ();
my $a = $c; my $b = $c;
check($a == 5 && $b == 6, "each read fetches: $a $b");
$c = 42;
check("@log" eq 'FETCH FETCH STORE 42', "log: @log");
check(tied($c) == $obj, 'tied returns the object');
@log = ();
undef $obj;
untie $c;
check("@log" eq 'UNTIE 0 DESTROY', "untie with no other refs: @log");
@log = ();
my $plain = $c;
check(!@log, 'no calls after untie');

# array
@log = ();
tie my @t, 'Arr', 'a', 'b', 'c';
my $x = $t[1];
check($x eq 'b' && "@log" eq 'FETCH 1', "element fetch: @log");
@log = ();
$t[2] = 'z';
check("@log" eq 'STORE 2 z', "element store: @log");
@log = ();
my $size = @t;
check($size == 3 && $#t == 2, "size $size");
push @t, 'd', 'e';
check(index("@log", "PUSH d e") >= 0, "push: @log");
my $p = pop @t;
my $s = shift @t;
unshift @t, 'q';
check($p eq 'e' && $s eq 'a', "pop/shift: $p $s");
check(join(',', @t) eq 'q,b,z,d', 'list fetch: ' . join(',', @t));
@log = ();
@t = (1, 2);
check(index("@log", "CLEAR") == 0 && join(',', @t) eq '1,2', "list assign: @log");
$#t = 0;
check(index("@log", "STORESIZE 1") >= 0, "storesize: @log");
my $idx = -1;
@log = ();
$x = $t[$idx];
check("@log" eq "FETCHSIZE FETCH 0", "negative index normalised: @log");
untie @t;
check(@t == 0, 'untied array is the plain one again');

# hash
@log = ();
tie my %h, 'Hsh';
$h{one} = 1; $h{two} = 2; $h{three} = 3;
check(join(',', keys %h) eq 'one,two,three', 'keys in tie order');
check(join(',', values %h) eq '1,2,3', 'values');
my @pairs;
while (my ($k, $v) = each %h) { push @pairs, "$k=$v" }
check("@pairs" eq 'one=1 two=2 three=3', "each: @pairs");
@log = ();
check(exists $h{two} && !exists $h{four}, 'exists');
check("@log" eq 'EXISTS two EXISTS four', "exists calls: @log");
@log = ();
my $d = delete $h{two};
check($d == 2 && "@log" eq 'DELETE two', "delete: @log");
@log = ();
check(%h ? 1 : 0, 'hash true in boolean context');
check("@log" eq 'FIRSTKEY', "boolean context calls FIRSTKEY once: @log");
%h = ();
check(!%h, 'cleared');
check(ref tied(%h) eq 'Hsh', 'tied on hash');
untie %h;
check(!defined tied(%h), 'untied');

# a constructor that returns no object leaves the variable untied
{ package NoObj; sub TIESCALAR { 7 } }
my $r = tie my $u, 'NoObj';
check($r == 7 && !defined tied($u), 'non-object result');

# a class without the constructor
eval { tie my @z, 'NoSuchClass' };
check(index($@, q{Can't locate object method "TIEARRAY" via package "NoSuchClass"}) == 0, "missing constructor: $@");

print "1..$n\n";
