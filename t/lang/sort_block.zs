# Inline sort blocks of several statements, and blocks that call subs,
# run once per comparison without leaving anything behind.
use Checks;
plan(13);
sub key_of { $_[0] }
sub depth { my $n = shift; $n ? depth($n - 1) : 0 }
my @in = map { sprintf "%03d", ($_ * 37) % 101 } 1..60;
my @want = sort @in;
my @cases = (
    [ "sub call with arguments", sub { sort { key_of($a) cmp key_of($b) } @in } ],
    [ "lexical in the block",    sub { sort { my $x = $a; $x cmp $b } @in } ],
    [ "leading statement",       sub { sort { 1; $a cmp $b } @in } ],
    [ "return from the block",   sub { sort { 1; return $a cmp $b } @in } ],
    [ "loop inside the block",   sub { sort { for my $i (1..2) { } $a cmp $b } @in } ],
    [ "deep calls in the block", sub { sort { depth(30); $a cmp $b } @in } ],
);
for my $case (@cases) {
    my ($name, $code) = @$case;
    my @got = $code->();
    ok("@got" eq "@want", $name) or diag("@got[0..4]");
}
# A named comparison sub whose calls grow the context stack.
sub by_depth { depth(40); my $r = $a cmp $b; $r }
my @got = sort by_depth @in;
ok("@got" eq "@want", 'named comparison sub');
# Scopes, package values and the statement after the sort are intact.
our $g = "outer";
my @s = sort { local $g = "in"; my @t = sort { $b <=> $a } ($a, $b); $t[0] == $a ? -1 : 1 } 1..5;
is("@s $g", "5 4 3 2 1 outer", 'local and a nested sort in the block');
# A die in a comparison leaves the surrounding eval with its own result;
# an array sorted in place keeps each of its elements.
my $r = eval { my @z = sort { my $k = $a; die "boom\n" if $k eq "x"; $k cmp $b } qw(x y z); 1 };
ok(!defined $r && $@ eq "boom\n", 'a die in a comparison') or diag("[$r] $@");
our @arr = qw(c b a d);
$r = eval { @arr = sort { die "stop\n" if $a eq "a" || $b eq "a"; $a cmp $b } @arr; 1 };
ok(!defined $r && join(",", sort @arr) eq "a,b,c,d", 'an in-place sort that dies keeps its elements') or diag("@arr");
# A "$$" comparison sees each pair in @_, which never owns them: taking a
# reference to @_ (which makes it owning) or emptying it inside the
# comparison leaves the values being sorted with their own counts.
my $held;
my $by_args = sub ($$) { $held ||= \@_; my $c = $_[0] cmp $_[1]; undef @_; $c };
my @args_sorted = sort $by_args map { "v$_" } reverse 1 .. 9;
is("@args_sorted", join(" ", map { "v$_" } 1 .. 9), '"$$" comparison that holds and empties @_');
# A sort on a short argument stack (a tied hash's FIRSTKEY runs on its own)
# whose comparisons need room beyond it: the sorted list moves with the stack.
our %keys_src = map { ("k$_" => $_) } 1 .. 12;
{ package FirstSorted; sub TIEHASH { bless {}, shift } sub FIRSTKEY { my @k = sort keys %main::keys_src; $k[0] }
  sub NEXTKEY { undef } sub FETCH { 1 } }
tie my %first_sorted, 'FirstSorted';
my ($first_key) = each %first_sorted;
is($first_key, "k1", 'sort inside a tie method on a short stack');
eval { die "after" }; my $line = __LINE__;
like($@, qr/^after at sort_block\.zs line $line\.$/, 'the statement after the sorts');
