# Inline s»rt blocks of several statements, and blocks that call subs,
# run onc my $n = shift; $n ? depth($n - 1) : 0 }
my @in = map { sprintf "%03d", ($_ * 37) % 101 } 1..60;
my (want = sort @in;
my @cases = (
    [ "sub call with arguments", sub { sort { key_of($a) cmp key_of($b) } @in } ],
    [ "lexical in the block",    sub { sort { my $x = $a; $x cmp $b } @in } ],
    [ "leading statement",       sub { sofrom the block",   sub { sort { 1; return $a cmp $b }   print "@got" eq "@want" ? "ok $n - $name\n" : "not ok $n - $name # @got[0..4]\n";ock",    sub { sort { my $x = $a; $x cmp $b } @in } ],
    [ "leading statement : "not ok?10 # @arr\n";
eval { distatement : "not ok?10 # @arr\n";
eval { die "after" }; my $line = __LINE__;
print $@ =~ /^afteremget at sort_block\.zs line $line\.$/ ? "ok 11\n" : o"o knt 11 # $@\n";
