# A die while the code of a (?{ }) block compiles (in a BEGIN block, a use
# of a missing module, an operator the operation mask refuses) is a failed
# compilation of the pattern: an eval around it catches it and the program
# goes on; at the top level it ends the program as a compile error does.
use Checks;
my $failed = qr/^x\nBEGIN failed--compilation aborted at \(re_eval \d+\) line 1\.\nCompilation failed in regexp at /;

my $r = eval q{qr/(?{ BEGIN { die "x\n" } })/; 1};
ok(!$r && scalar($@ =~ $failed), "in eval STRING: $@");
for my $round (1, 2) {
    eval q{qr/(?{ BEGIN { die "x\n" } })/};
    ok(scalar($@ =~ $failed), "again in a loop, round $round: $@");
}
eval q{qr/(?{ use No::Such::Module; })/};
ok($@ =~ /^Can't locate No\/Such\/Module\.zm in \@INC.*\nBEGIN failed--compilation aborted.*\nCompilation failed in regexp/s,
   "a use of a missing module: $@");

{
    use re 'eval';
    our $code = q{(?{ BEGIN { die "x\n" } })};
    for my $round (1, 2) {
        eval { "a" =~ /a$code/ };
        ok(scalar($@ =~ $failed), "run-time pattern in eval BLOCK, round $round: $@");
    }
    # Inside a destructor, in a loop, with no eval of its own.
    { package Dies; sub DESTROY { for (1) { qr/$main::code/ } } }
    my $rounds = 0;
    for my $round (1, 2) {
        my $object = bless {}, 'Dies';
        undef $object;
        $rounds++ if $@ =~ /\t\(in cleanup\) x\nBEGIN failed--compilation aborted/;
    }
    ok($rounds == 2, "in a destructor, in a loop: $rounds rounds, $@");
}

# Script code run by native code (a tied variable's FETCH, a block of
# List::Util's first) catches the die in its own eval and goes on.
{
    package Fetching;
    sub TIESCALAR { bless {}, shift }
    sub FETCH { eval q{qr/(?{ BEGIN { die "x\n" } })/}; "fetched:" . ($@ =~ $failed ? "caught" : $@) }
}
tie my $tied, 'Fetching';
ok($tied eq 'fetched:caught', "in FETCH: $tied");
ok($tied eq 'fetched:caught', "in FETCH again: $tied");
use List::Util qw(first);
my $seen = '';
my $found = first { eval q{BEGIN { die "y\n" }}; $seen .= $@ =~ /^y\nBEGIN failed/ ? 'c' : '?'; $_ == 2 } 1, 2, 3;
ok($found == 2 && $seen eq 'cc', "a BEGIN die in eval STRING inside first: $found $seen");

# At the top level: the compile error message, a failure status, nothing run.
for my $case (['qr/(?{ BEGIN { die "x\n" } })/', qr/^x\nBEGIN failed--compilation aborted at \(re_eval 1\) line 1\.\nCompilation failed in regexp at -e line 1\.\n\z/],
              ['qr/(?{ use No::Such::Module; })/', qr/^Can't locate No\/Such\/Module\.zm in \@INC.*\nCompilation failed in regexp at -e line 1\.\n\z/s],
              ['use Opcode qw(opmask_add opset); BEGIN { opmask_add(opset("print")) } qr/(?{ print 1 })/',
               qr/^'print' trapped by operation mask at \(re_eval 1\) line \d+\.\nCompilation failed in regexp at -e line 1\.\n\z/]) {
    my ($code, $want) = @$case;
    my $out = `$^X -e '$code; print "ran\\n"' 2>&1`;
    my $status = $? >> 8;
    ok($status != 0 && scalar($out =~ $want), "top level [$code]: status $status, $out");
}
my $masked = `$^X -e 'use Opcode qw(opmask_add opset); BEGIN { opmask_add(opset("print")) } eval q{qr/(?{ print 1 })/}; warn "after: \$\@"' 2>&1`;
ok($? == 0 && $masked =~ /^after: 'print' trapped by operation mask at \(re_eval 2\) line \d+\.\nCompilation failed in regexp at \(eval 1\) line 1\.\n\z/,
   "a masked operator, in eval STRING: $masked");
done_testing();
