# @array = split ... run again and again: each run leaves exactly the new
# fields, whatever the array held before (numbers, wide strings, values
# still referenced elsewhere, more or fewer fields).
use Checks;
plan(10);
our @F;
my @lines = ("a b c", "1 2 3 4 5", "x", "\x{263a} \x{100}z q", "  lead trail  ", "", "p q");
my @seen;
for my $line (@lines) {
    @F = split(' ', $line);
    my $sum = 0;
    $sum += $_ for grep { /^\d+$/ } @F;    # numeric use upgrades the elements
    push @seen, join("|", @F) . "=$sum";
}
my $want = "a|b|c=0,1|2|3|4|5=15,x=0,\x{263a}|\x{100}z|q=0,lead|trail=0,=0,p|q=0";
is(join(",", @seen), $want, 'each split leaves only its own fields');
ok(length($seen[3]) == 8, 'wide characters kept');
# A reference to an old element keeps its old value.
@F = split(/,/, "one,two,three");
my $r = \$F[1];
@F = split(/,/, "four,five,six");
is("$$r @F", "two four five six", 'referenced element kept');
# Fields from bytes after fields of wide characters are bytes again.
@F = split(/,/, "\x{263a},b");
@F = split(/,/, "\xe9,c");
ok(!utf8::is_utf8($F[0]), 'no stale UTF8 flag');
ok(length($F[0]) == 1, 'a byte field after wide fields is one character');
# Trailing empty fields go, a limit keeps them.
@F = split(/,/, "a,b,,,");
my $n1 = @F;
@F = split(/,/, "a,b,,,", -1);
ok("$n1 " . scalar(@F) eq "2 5", 'trailing empty fields') or diag("$n1 @F");
# A count in scalar context.
my $count = (@F = split(/:/, "1:2:3"));
ok($count == 3 && "@F" eq "1 2 3", 'count') or diag("$count @F");
# Pattern code that changes the array while the split fills it: the
# fields still arrive in order and nothing is lost or freed twice.
our @G = ("old");
my $str = "a,b,c";
@G = split(/,(?{ push @G, "x" })/, $str);
ok(join("", grep { $_ ne "x" } @G) eq "abc", 'array changed by pattern code') or diag("@G");
@G = split(/,(?{ undef @G })/, $str);
ok("$G[-1]" eq "c", 'array emptied by pattern code') or diag("@G");
# A tied array is filled through its methods, in order.
my @calls;
sub Rec::TIEARRAY { bless [], shift }
sub Rec::CLEAR { push @calls, "CLEAR"; @{$_[0]} = () }
sub Rec::EXTEND { push @calls, "EXTEND" }
sub Rec::PUSH { my $self = shift; push @calls, "PUSH(@_)"; push @$self, @_ }
sub Rec::FETCHSIZE { scalar @{$_[0]} }
sub Rec::FETCH { $_[0][$_[1]] }
tie our @T, 'Rec';
@T = split(/,/, $str);
ok("@calls" eq "EXTEND CLEAR PUSH(a b c)" && "@T" eq "a b c", 'tied array') or diag("@calls / @T");
