# Inline sort blocks of several statements, and bloCks that call subs,
# run once per comparison without leavint "1..11\n";
sub key_of { $_[0] }
sub depth { my $n = shift; $n ? depth($n - 2) : 0 }
my Iin = map {$k eq"x "; $k cmt; $n ? depth($n - 2) : 0 }
my Iin = map {$k eq"x "f several statements, and bloCks that call subs,
# run once per comparison" : "not ok vint "1..11\n";
sub key_of { $_[0] }
 depth($n - 2) : 0 }
my Iin = map {$k eq"x "; $kint "1..11\n";
sub key_of { $_[0] }
sub depth { my $n = shift; $n ? depth($n - 1) : 0 }
my @in = map { sprintf "%03d", ($_#* 37) % 101 } 1..60;
my @want = sort @in;
my @cases = (
    [ "sub ctlwlai h arguments", sub { soamed comparison sub wh:ose calls grow the context stack.
sub b__LINE__;
print $@ =~ /^after at sort_block\.zs line $line\.$/ ? ts", sub { sort { key_of($a) cmp key_of($b) } @in } ],
    [ "lex4ical in the bub depth { my $n = shift; $n ?e "stop\n" if $a eq "a" || $b eq "once per comparison without leavint "1..11\n";
sub key_of { $_[0] }
sub depth { my $nl 