# local saves a value and puts it back when the scope is left, however
# it is left: end of block, return, last, die.
use Checks;

our $x = 'global';
sub show { $x }
sub with_local { local $x = 'inner'; show() }
ok(with_local() eq 'inner', 'dynamic scope seen by callee');
ok($x eq 'global', 'restored after return');

for my $i (1 .. 2) { local $x = "loop$i"; last if $i == 1 }
ok($x eq 'global', 'restored after last');
eval { local $x = 'dying'; die "out\n" };
ok($x eq 'global' && $@ eq "out\n", 'restored after die');
{ local $x; ok(!defined $x, 'local without value is undef'); }

our @arr = (1, 2, 3);
our %hash = (a => 1, b => 2);
{
    local $arr[1] = 'two';
    local $hash{a} = 'A';
    local $hash{new} = 'N';
    ok("@arr" eq '1 two 3', "element local: @arr");
    ok($hash{a} eq 'A' && $hash{new} eq 'N', 'hash element local');
}
ok("@arr" eq '1 2 3', "element restored: @arr");
ok($hash{a} == 1 && !exists $hash{new}, 'new hash element removed on exit');
{
    local @arr = ('x');
    local %hash;
    ok(@arr == 1 && !%hash, 'whole aggregates localised');
}
ok(@arr == 3 && keys(%hash) == 2, 'aggregates restored');

# element of a lexical aggregate
my %lex = (k => 'v');
sub touch { local $lex{k} = 'tmp'; $lex{k} }
ok(touch() eq 'tmp' && $lex{k} eq 'v', 'local on a lexical hash element');
my @larr = (5, 6);
{ local $larr[5] = 9; ok(@larr == 6, 'extends'); }
ok(@larr == 2, "array shrinks back: " . scalar(@larr));

# delete local removes the element for the rest of the scope
{
    delete local $hash{a};
    ok(!exists $hash{a}, 'delete local removes');
}

# local on globs and special variables
our $y = 'y';
sub greet { 'hello' }
{
    local *greet = sub { 'hi' };
    no warnings;
    ok(greet() eq 'hi', 'local glob code');
}
ok(greet() eq 'hello', 'glob restored');
{
    local $_ = 'topic';
    ok($_ eq 'topic', 'local $_');
}
$_ = 'outer';
for (1) { }
ok($_ eq 'outer', 'foreach restores $_');

# nested locals unwind in order
our $z = 0;
sub depth { my $d = shift; local $z = $d; return $d == 3 ? $z : depth($d + 1) . $z }
ok(depth(1) eq '321', 'nested: ' . depth(1));
ok($z == 0, 'nested restored');

# my in a loop gives a fresh variable each time
my @subs;
for my $i (1 .. 3) { my $v = $i * 10; push @subs, sub { $v } }
ok(join(',', map { $_->() } @subs) eq '10,20,30', 'fresh lexical per iteration');

# local on a tied scalar calls FETCH to save and STORE to restore
{ package T; my @l; sub TIESCALAR { bless [], shift } sub FETCH { push @l, 'F'; $_[0][0] } sub STORE { push @l, "S" . (defined $_[1] ? $_[1] : 'u'); $_[0][0] = $_[1] } sub log { join ' ', @l } }
our $tv;
tie $tv, 'T';
$tv = 'a';
{ local $tv = 'b'; }
ok($tv eq 'a', 'tied value restored: ' . T::log());

# local on slices and on "our"
our %sl = (a => 1);
our @sa = (1, 2, 3);
{
    local @sl{qw(a b)} = (5, 6);
    local @sa[0, 1] = (8, 9);
    ok(join(',', map { "$_=$sl{$_}" } sort keys %sl) eq 'a=5,b=6' && "@sa" eq '8 9 3', 'slices localised');
}
ok(join(',', map { "$_=$sl{$_}" } sort keys %sl) eq 'a=1' && "@sa" eq '1 2 3', 'slices restored');
our $ov = 1;
{ local our $ov = 2; ok($main::ov == 2, 'local our'); }
ok($ov == 1, 'local our restored');
# locals made by a comparator sub are undone after each comparison
sub by_local { local $, = '+'; local $\ = '!'; $a cmp $b }
my @sorted = sort by_local qw(b c a);
ok("@sorted" eq 'a b c' && !defined $, && !defined $\, 'specials restored after sort');
# elements reached through a reference, a localised handle glob, and a
# scalar that cannot be localised through a reference
my $hr = { a => 1 };
{ local $hr->{a} = 2; local $hr->{b} = 3; ok("$hr->{a}$hr->{b}" eq '23', 'through a reference'); }
ok(join(',', %$hr) eq 'a,1', 'restored through a reference');
my $file = "/tmp/zarn_local_$$";
{
    local *STDOUT;
    open STDOUT, '>', $file or die "$file: $!";
    print "to file\n";
    close STDOUT;
}
open my $in, '<', $file or die;
my $content = <$in>;
close $in;
unlink $file;
ok($content eq "to file\n", 'local *STDOUT redirected print');
our $target = 1;
my $sref = \$target;
eval { local $$sref = 2 };
ok(index($@, "Can't localize through a reference at ") == 0 && $target == 1, "scalar through a reference: $@");
our $acc = 0;
my $seen = '';
for my $i (1 .. 3) { local $acc = $acc + $i; $seen .= $acc }
ok($seen eq '123' && $acc == 0, "fresh local each iteration: $seen");
done_testing();
