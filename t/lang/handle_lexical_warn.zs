# A handle opened on a lexical is named after it in messages and as a glob.
print "1..2\n";
my $warned = "";
local $SIG{__WARN__} = sub { $warned .= $_[0] };
open my $fh, "<", $0 or die "open: $!";
my $line = <$fh>;
warn "x";
print $warned eq "x at handle_lexical_warn.zs line 7, <\$fh> line 1.\n" ? "ok 1\n" : "not ok 1 # $warned";
print "" . *$fh eq "*main::\$fh" ? "ok 2\n" : "not ok 2 # " . *$fh . "\n";
