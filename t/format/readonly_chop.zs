# A ^ field removes what it printed from its argument, so an argument that
# cannot be changed (a constant) croaks there, also on a line repeated with
# ~~, which would otherwise never use the value up.  A ^ field that prints
# nothing of its value leaves it alone.  (An alarm ends the script should a
# repeated line still run on.)
use Checks;

alarm 60;
my @readonly = (
    # what, a formline call on a constant
    ["a repeated ^ line", sub { formline("^<<<~~\n", 'a b c d') }],
    ["a ^ line", sub { formline("^<<<\n", 'a b c d') }],
    ["a ^ field the value fits", sub { formline("^<<\n", 'ab') }],
    ["a repeated line after text", sub { formline("~~ x ^<<<<<\n", 'one two three') }],
    ["a ^ field after an @ field", sub { formline("@< ^<<<\n", 'a', 'b c d e') }],
);
for my $c (@readonly) {
    my ($what, $call) = @$c;
    $^A = '';
    my $ok = eval { $call->(); 1 };
    ok(!$ok && $@ =~ /^Modification of a read-only value attempted at /, "$what on a constant croaks")
        or diag("got: $@");
}
alarm 0;

# Nothing to remove: an empty constant, and a field that prints nothing.
$^A = '';
ok(eval { formline("^<<<\n", ''); formline("^<<<\n", undef); 1 }, 'a ^ field over an empty constant prints')
    or diag("got: $@");

# A variable is used up, line by line.
my $text = 'a b c d';
$^A = '';
formline("^<<<~~\n", $text);
ok($^A =~ /\Aa b *\nc d *\n\z/ && $text eq '', "a variable is printed in lines and used up: '$^A'");
$^A = '';
done_testing();
