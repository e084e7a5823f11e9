# Inline sort blocks of several statements, and blocks that call subs,
# run once per comparison without leaving anything behind.
print "1..11\n";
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
my $n = 0;
for my $case (@cases) {
    my ($name, $code) = @$case;
    my @got = $code->();
    ++$n;
    print "@got" eq "@want" ? "ok $n - $name\n" : "not ok $n - $name # @got[0..4]\n";
}
# A named comparison sub whose calls grow the context stack.
sub by_depth { depth(40); my $r = $a cmp $b; $r }
my @got = sort by_depth @in;
print "@got" eq "@want" ? "ok 7\n" : "not ok 7\n";
# Scopes, package values and the statement after the sort are intact.
our $g = "outer";
my @s = sort { local $g = "in"; my @t = sort { $b <=> $a } ($a, $b); $t[0] == $a ? -1 : 1 } 1..5;
print "@s $g" eq "5 4 3 2 1 outer" ? "ok 8\n" : "not ok 8 # @s $g\n";
# A die in a comparison leaves the surrounding eval with its own result;
# an array sorted in place keeps each of its elements.
my $r = eval { my @z = sort { my $k = $a; die "boom\n" if $k eq "x"; $k cmp $b } qw(x y z); 1 };
print !defined $r && $@ eq "boom\n" ? "ok 9\n" : "not ok 9 # [$r] $@\n";
our @arr = qw(c b a d);
$r = eval { @arr = sort { die "stop\n" if $a eq "a" || $b eq "a"; $a cmp $b } @arr; 1 };
print !defined $r && join(",", sort @arr) eq "a,b,c,d" ? "ok 10\n" : "not ok 10 # @arr\n";
eval { die "after" }; my $line = __LINE__;
print $@ =~ /^after at sort_block\.zs line $line\.$/ ? "ok 11\n" : "not ok 11 # $@\n";
