# local cannot act through a reference: the container stays as it was.
use Checks;
plan(5);
our @g = (1, 2);
our %g = (a => 1);
my ($ar, $hr) = (\@g, \%g);
my $msg = qr/^Can't localize through a reference at /;
my @cases = (
    ['local @$ar = (9)',      sub { local @$ar = (9) }],
    ['local %$hr = (z => 9)', sub { local %$hr = (z => 9) }],
    ['local @$ar',            sub { local @$ar }],
);
for my $case (@cases) {
    my ($name, $code) = @$case;
    my $ok = !eval { $code->(); 1 } && $@ =~ $msg;
    ok($ok && "@g" eq "1 2" && join(",", %g) eq "a,1", "$name refused") or diag($@);
}
# Localizing through the name, and elements through a reference, still work.
{ local @{"g"} = (5); is("@g", "5", 'local through the name'); }
my $inside;
{ local $ar->[0] = 7; local $hr->{a} = 8; $inside = "@g $g{a}" eq "7 2 8"; }
ok($inside && "@g $g{a}" eq "1 2 1", 'local elements through a reference, and put back');
