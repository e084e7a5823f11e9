# @array = split ... run again and again: each run leaves exactly the new
# fields, whatever the array held before (numbers, wide strings, values
# still referenced elsewhere, more or fewer fields).
print "1..10\n";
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
print join(",", @seen) eq $want ? "ok 1\n" : "not ok 1 # @seen\n";
print length($seen[3]) == 8 ? "ok 2 - wide characters kept\n" : "not ok 2\n";
# A reference to an old element keeps its old value.
@F = split(/,/, "one,two,three");
my $r = \$F[1];
@F = split(/,/, "four,five,six");
print "$$r @F" eq "two four five six" ? "ok 3 - referenced element kept\n" : "not ok 3 # $$r @F\n";
# Fields from bytes after fields of wide characters are bytes again.
@F = split(/,/, "\x{263a},b");
@F = split(/,/, "\xe9,c");
print utf8::is_utf8($F[0]) ? "not ok 4\n" : "ok 4 - no stale UTF8 flag\n";
print length($F[0]) == 1 ? "ok 5\n" : "not ok 5\n";
# Trailing empty fields go, a limit keeps them.
@F = split(/,/, "a,b,,,");
my $n1 = @F;
@F = split(/,/, "a,b,,,", -1);
print "$n1 " . scalar(@F) eq "2 5" ? "ok 6 - trailing empty fields\n" : "not ok 6 # $n1 @F\n";
# A count in scalar context.
my $count = (@F = split(/:/, "1:2:3"));
print $count == 3 && "@F" eq "1 2 3" ? "ok 7 - count\n" : "not ok 7 # $count @F\n";
# Pattern code that changes the array while the split fills it: the
# fields still arrive in order and nothing is lost or freed twice.
our @G = ("old");
my $str = "a,b,c";
@G = split(/,(?{ push @G, "x" })/, $str);
print join("", grep { $_ ne "x" } @G) eq "abc" ? "ok 8 - array changed by pattern code\n" : "not ok 8 # @G\n";
@G = split(/,(?{ undef @G })/, $str);
print "$G[-1]" eq "c" ? "ok 9 - array emptied by pattern code\n" : "not ok 9 # @G\n";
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
print "@calls" eq "EXTEND CLEAR PUSH(a b c)" && "@T" eq "a b c" ? "ok 10 - tied array\n" : "not ok 10 # @calls / @T\n";
