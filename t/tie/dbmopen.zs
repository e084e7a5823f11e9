# dbmopen with no DBM class loaded first: the any-DBM class loads the first
# binding that loads, the database keeps what was stored across dbmclose,
# and its files are the chosen binding's own.
use strict;
use warnings;
use Checks;
use Fcntl qw(O_RDONLY);

sub run { my ($code) = @_; my $out = `$^X -e '$code' 2>&1`; chomp $out; $out }
# What the child prints alone: its standard error (where a sanitizer of the
# build may report about itself) is not part of the answer.
sub run_out { my ($code) = @_; my $out = `$^X -e '$code' 2>/dev/null`; chomp $out; $out }

my $tmp = "/tmp/dbmopen-$$";
mkdir $tmp or die "$tmp: $!";
END { system('rm', '-rf', $tmp) if defined $tmp }
umask 022;

my %data = (alpha => 1, beta => 'two words', '' => 'empty key', "bin\0ary" => "x\0y", gamma => '');
my %h;
ok(!defined $INC{'Anytie.zm'}, 'no DBM class is loaded before dbmopen');
$@ = "earlier error\n";
ok(dbmopen(%h, "$tmp/f", 0644), 'dbmopen creates a database');
is($@, "earlier error\n", 'loading the DBM class leaves $@ as it was');
my $binding = $Anytie::ISA[0];
ok(@Anytie::ISA == 1 && grep({ $_ eq $binding } qw(Unixtie Freetie Pagetie Classictie)),
   'Anytie keeps the one binding it chose') or print "# @Anytie::ISA\n";
ok(ref tied(%h) eq 'Anytie' && tied(%h)->isa($binding), 'the tie object is an Anytie, so of that binding');
# The documented order, whichever way the class is reached: dbmopen (where
# the interpreter fills in @Anytie::ISA), use and require (where the class
# does).  Bindings are kept from loading by a hook at the front of @INC.
my @order = qw(Unixtie Freetie Pagetie Classictie);
my %loads = map { $_ => run_out("print eval { require $_; 1 } ? 1 : 0") } @order;
my %reach = (
    dbmopen => qq{dbmopen(my %d, "$tmp/order", 0600) or die "dbmopen: \$!"; dbmclose(%d);},
    use     => 'use Anytie;',
    require => 'require Anytie;',
);
for my $blocked ([], ['Unixtie'], ['Unixtie', 'Freetie'], ['Unixtie', 'Freetie', 'Pagetie']) {
    my %off = map { ("$_.zm" => 1) } @$blocked;
    my ($want) = grep { $loads{$_} && !$off{"$_.zm"} } @order;
    my $hook = 'BEGIN { unshift @INC, sub { die "kept out\n" if {' . join(',', map { "q{$_}=>1" } keys %off)
             . '}->{$_[1]}; return } }';
    for my $way (sort keys %reach) {
        is(run_out("$hook $reach{$way} print \"\@Anytie::ISA\""), $want // 'none loads',
           "$way, without " . (@$blocked ? "@$blocked" : 'nothing') . ": the first in the order that loads");
    }
}
is($binding, (grep { $loads{$_} } @order)[0], 'dbmopen chose the first binding that loads');
%h = %data;
ok(dbmclose(%h) && !tied(%h), 'dbmclose unties');

ok(dbmopen(%h, "$tmp/f", 0644), 'dbmopen again');
is(join('|', map { "$_=$h{$_}" } sort keys %h), join('|', map { "$_=$data{$_}" } sort keys %data),
   'what was stored is read back');
$h{delta} = 4;
delete $h{alpha};
dbmclose(%h);
is(((stat "$tmp/f.pag")[2] & 07777), 0644, 'the file has the mode given, less the umask');

tie my %direct, $binding, "$tmp/f", O_RDONLY, 0 or die "tie $binding: $!";
is(join('|', map { "$_=$direct{$_}" } sort keys %direct),
   join('|', map { "$_=" . ($_ eq 'delta' ? 4 : $data{$_}) } sort grep({ $_ ne 'alpha' } keys %data), 'delta'),
   "the file reads back through $binding directly");
untie %direct;

ok(!dbmopen(%h, "$tmp/absent", 0) && !glob("$tmp/absent*"), 'mode 0 opens without creating');

# A list set before the class loads is tried in its order; a name that does
# not load is passed over.
is(run(qq{BEGIN { \@Anytie::ISA = qw(NoSuchtie Pagetie) } dbmopen(my %d, "$tmp/p", 0600) or die; \$d{k} = "v";
          dbmclose(%d); print "\@Anytie::ISA"}), 'Pagetie', 'a preset @ISA chooses the binding');
require Pagetie;
tie my %paged, 'Pagetie', "$tmp/p", O_RDONLY, 0 or die "tie Pagetie: $!";
is($paged{k}, 'v', '... and its file is that binding\'s');
untie %paged;
like(run(q{BEGIN { @Anytie::ISA = qw(NoSuchtie) } dbmopen(my %d, "/tmp/never", 0600)}),
     qr/^No dbm on this machine at -e line 1\.$/, 'no binding that loads: no dbm');

done_testing();
