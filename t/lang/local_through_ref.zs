# local cannot act through a reference: the container stays as it was.
print "1..5\n";
our @g = (1, 2);
our %g = (a => 1);
my ($ar, $hr) = (\@g, \%g);
my $msg = qr/^Can't localize through a reference at /;
my $n = 0;
for my $code (sub { local @$ar = (9) }, sub { local %$hr = (z => 9) }, sub { local @$ar }) {
    ++$n;
    my $ok = !eval { $code->(); 1 } && $@ =~ $msg;
    print $ok && "@g" eq "1 2" && join(",", %g) eq "a,1" ? "ok $n\n" : "not ok $n # $@\n";
}
# Localizing through the name, and elements through a reference, still work.
{ local @{"g"} = (5); print "@g" eq "5" ? "ok 4\n" : "not ok 4\n"; }
{ local $ar->[0] = 7; local $hr->{a} = 8; print "@g $g{a}" eq "7 2 8" ? "" : "not "; }
print "@g $g{a}" eq "1 2 1" ? "ok 5\n" : "not ok 5\n";
