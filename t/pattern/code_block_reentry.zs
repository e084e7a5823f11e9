# Code blocks that run script code in the middle of a match: a match of
# any kind inside a block (the same pattern or another, through m//, s///,
# split, a tied FETCH, a (??{ }) or a condition block) leaves the
# interrupted match intact; a block that changes the subject does not
# disturb the match running over it; a die out of a block, caught by an
# eval, leaves the code after the eval running with its own variables; a
# loop control or return cannot leave a block.  Expected values from the
# language's rules: a block sees the captures of the match it interrupts,
# and inside it a later successful match is the one $1 reads; captures and
# offsets of a match are those of its own pattern; a die leaves the match,
# and the last successful match stays the one before it; local inside a
# block is undone when the match backtracks over the block or ends.
use Checks;
sub show { join '|', map { defined $_ ? $_ : 'undef' } @_ }

{ package Matching; sub TIESCALAR { bless {} } sub FETCH { "qq" =~ /(q)(q)/; "v" } }
tie my $fetching, 'Matching';

# The subjects are package variables: a block in a literal pattern sees
# the lexicals of the code around it as they were when it was compiled.
our ($inside, $count, $final, $depth, $re);
my @cases = (
    # a nested match of another pattern
    ['m// in a block',          sub { "ab" =~ /(a)(?{ "x" =~ m{x} })(b)/; show($1, $2, $-[0], $+[0], $+) }, 'a|b|0|2|b'],
    ['m// with groups',         sub { "ab" =~ /(a)(?{ "xyz" =~ m{(x)(y)(z)} })(b)/; show($1, $2, $3, $+[0], $#+) }, 'a|b|undef|2|2'],
    ['(??{ }) block matching',  sub { "ab" =~ /(a)(??{ "x" =~ m{(x)}; "" })(b)/; show($1, $2, $+[0]) }, 'a|b|2'],
    ['condition block matching', sub { "ab" =~ /(a)(?(?{ "x" =~ m{(x)} })|z)(b)/; show($1, $2, $+[0]) }, 'a|b|2'],
    ['s/// in a block',         sub { "ab" =~ /(a)(?{ my $t = "xyz"; $t =~ s{(y)}{Y} })(b)/; show($1, $2, $+[0]) }, 'a|b|2'],
    ['split in a block',        sub { "ab" =~ /(a)(?{ my @f = split m{(,)}, "p,q" })(b)/; show($1, $2, $+[0]) }, 'a|b|2'],
    ['a tied FETCH matching',   sub { "ab" =~ /(a)(?{ my $v = $fetching })(b)/; show($1, $2, $+[0]) }, 'a|b|2'],
    ['$1 inside and after',     sub { "ab" =~ /(a)(?{ $inside = "$1:" . ("x" =~ m{(x)} ? $1 : '-') })(b)/; show($inside, $1, $2) }, 'a:x|a|b'],
    ['in a called group',       sub { "((x))" =~ /^(\((?:[^()]|(?1))*\))(?{ "y" =~ m{(y)} })$/; show($1, $+[0]) }, '((x))|5'],
    ['in a repeated group',     sub { "aab" =~ /^(a)(?:(?{ "q" =~ m{(q)} })a)*(b)$/; show($1, $2, $+[0]) }, 'a|b|3'],
    # the same pattern again, from its own block
    ['same pattern, two deep',  sub { $depth = 0; $re = qr/(a)(?{ $depth++ < 2 and "a" =~ $re })/; my @m = "a" =~ $re; show(@m, $depth) }, 'a|3'],
    ['same op, two deep',       sub { $depth = 0; my $r; $r = qr/(a)(?{ $depth++ < 2 and "a" =~ m{$r} })/; my $ok = "a" =~ $r; show($ok, $1, $depth) }, '1|a|3'],
    # blocks and the save stack
    ['local undone by backtracking', sub { $count = 0; "aaab" =~ /^(?:a(?{ local $count = $count + 1 }))*b(?{ $final = $count })/; show($final, $count) }, '3|0'],
    ['a lexical in a block',    sub { "abc" =~ /a(?{ my $q = 5; $inside = $q })bc/; my $after = "after"; show($inside, $after) }, '5|after'],
    ['$^R',                     sub { "ab" =~ /a(?{ 42 })b/; show($^R) }, '42'],
    ['an eval in a block',      sub { my $m = "ab" =~ /a(?{ eval { die "in\n" }; $inside = $@ })b/; show($m, $inside) }, "1|in\n"],
    ['a die from a nested block', sub { "ab" =~ /(a)(?{ eval { "x" =~ m{(x)(?{ die "deep\n" })} }; $inside = $@ })(b)/; show($1, $2, $inside) }, "a|b|deep\n"],
    # a block that changes the subject
    ['subject assigned',        sub { local our $s = "abc"; my $m = $s =~ /(?{ $s = "z" x 100 })abc/; show($m, $&, length $s) }, '1|abc|100'],
    ['subject undefined',       sub { local our $s = "hello"; $s =~ /l(?{ undef $s })l/; show($&, defined $s ? 'defined' : 'undef') }, 'll|undef'],
    ['subject freed',           sub { local our %h = (k => "abc"); $h{k} =~ /b(?{ delete $h{k} })c/; show($&, exists $h{k} ? 'kept' : 'gone') }, 'bc|gone'],
    ['s/// target assigned',    sub { local our $s = "abc"; my $k = $s =~ s/(?{ $s = "zz" })b/X/; show($k, $s) }, '1|aXc'],
    ['s///g target assigned',   sub { local our $s = "abcabc"; my $k = $s =~ s/(?{ $s = "q" })b/X/g; show($k, $s) }, '2|aXcaXc'],
    ['s///ge with a block',     sub { local our $s = "abcabc"; my $k = $s =~ s/(?{ $s = "q" })b/uc $&/ge; show($k, $s) }, '2|aBcaBc'],
    ['split subject assigned',  sub { local our $s = "a,b,c"; show(split /(?{ $s = "" }),/, $s) }, 'a|b|c'],
    ['m//g subject assigned',   sub { local our $s = "aaa"; show($s =~ /(?{ $s = "" })a/g) }, 'a|a|a'],
);
for my $case (@cases) {
    my ($what, $code, $want) = @$case;
    my $got = eval { $code->() };
    ok(defined $got && $got eq $want, "$what: got " . ($got // "a die: $@") . ", want $want");
}

# A die in a block, caught: the code after the eval runs with its own pad.
my @seen;
for my $i (1 .. 3) {
    eval { "abc" =~ /(b)(?{ die "stop\n" })/ };
    my $after = $^N;
    my $caught = $@;
    push @seen, show($i, $after, $caught);
}
ok("@seen" eq "1|undef|stop\n 2|undef|stop\n 3|undef|stop\n", "die in a block caught in a loop: @seen");
"xy" =~ /(x)/;
my $later = $^N;
ok($later eq 'x', "a later match after the caught dies: $later");

# Loop controls and return cannot leave a block: a clear error, and the
# loop around goes on.
my @controls = (
    ['last',   sub { for (1) { "a" =~ /(?{ last })a/ } },   qr/^Can't "last" outside a loop block/],
    ['next',   sub { for (1) { "a" =~ /(?{ next })a/ } },   qr/^Can't "next" outside a loop block/],
    ['redo',   sub { for (1) { "a" =~ /(?{ redo })a/ } },   qr/^Can't "redo" outside a loop block/],
    ['return', sub { "a" =~ /(?{ return 5 })a/; 7 },         qr/^Can't return outside a subroutine/],
);
for my $control (@controls) {
    my ($what, $code, $error) = @$control;
    my @rounds;
    for my $round (1 .. 2) {
        my $result = eval { $code->(); 'no error' };
        push @rounds, $round if !defined $result && $@ =~ $error;
    }
    ok("@rounds" eq "1 2", "$what in a block: rounds with the error: @rounds, last error: $@");
}
done_testing();
