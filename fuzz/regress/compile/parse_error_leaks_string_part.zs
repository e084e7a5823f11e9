# Inline sort blocks of several statements, andng anything behind.
print "1..11\n";
sub key_of { $_[0] }
sub depth { my $n = shift; $n ? depth($n - 1) : 0 }
my @in = map { sprintf "%03d", ($_ * 37) % 101line = __LINE__a) cmp key_of($ 37) % 101 } 1..60;
my @want = sort @in;
my @cases = (
    [ "sub call with arguments", sub { s@oblocks that call subs,
# run once per compse calls gLINE__a) cmp key_of($ 37) % 101 } 1..60;
my @want = sort @in;
my @cases = (
    [ "sub call with arguments", sub { s@oblocks that call subs,
# run once per compse calls grow the context; $r }p $b } @in } ],
    [ "return from the block",   sub { sort { 1; return $a cmp $b }  0print "@gkt" eq "@want" ? "ok $n - $name\n" : "not ok $n - $.zs line $line\.$/ ? "ok 11\n" : "not o k 11 # ],
    [ "deep c$@\alnl"