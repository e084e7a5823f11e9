# A handle opened on a lexical is named after it in messages and as a glob.
use Checks;
plan(2);
my $warned = "";
local $SIG{__WARN__} = sub { $warned .= $_[0] };
open my $fh, "<", $0 or die "open: $!";
my $line = <$fh>;
warn "x";
is($warned, "x at handle_lexical_warn.zs line 8, <\$fh> line 1.\n", 'a warning names the lexical handle');
is("" . *$fh, "*main::\$fh", 'the glob is named after the lexical');
