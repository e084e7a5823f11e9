#!/bin/sh
# The script-test runner on small planted scripts: each case is the exit
# status the runner must give (0 pass, 1 fail, 77 skip), a text its output
# must hold, and the script.
# Usage: selftest.sh RUNNER ZARN
runner=$1; zarn=$2
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
failed=0; count=0

case_is() {
  want=$1; text=$2
  count=$((count + 1))
  cat >"$tmp/case.zs"
  sh "$runner" "$zarn" "$tmp/case.zs" >"$tmp/said" 2>&1
  got=$?
  if [ "$got" != "$want" ] || ! grep -qF -- "$text" "$tmp/said"; then
    echo "case $count: status $got, wanted $want with \"$text\"; the runner said:"
    sed 's/^/    /' "$tmp/said"
    sed 's/^/  | /' "$tmp/case.zs"
    failed=1
  fi
}

# No plan: the script stops after its first check.
case_is 1 'no plan (1..N) printed' <<'ZS'
print "ok 1\n"; exit 0;
print "ok 2\n1..2\n";
ZS
# The same check three times.
case_is 1 'check 1 where 2 was due' <<'ZS'
print "1..3\n", "ok 1\n" x 3;
ZS
# A number left out.
case_is 1 'check 4 where 3 was due' <<'ZS'
print "ok 1\nok 2\nok 4\n1..3\n";
ZS
case_is 1 'planned 4 checks, 3 ran' <<'ZS'
print "1..4\nok 1\nok 2\nok 3\n";
ZS
case_is 1 'the plan is printed between checks' <<'ZS'
print "ok 1\n1..2\nok 2\n";
ZS
case_is 1 'more than one plan printed' <<'ZS'
print "1..1\nok 1\n1..1\n";
ZS
case_is 1 'check without a number' <<'ZS'
print "1..2\nok 1\nok - two\n";
ZS
case_is 1 '1 of 2 checks failed' <<'ZS'
print "1..2\nok 1\nnot ok 2 # skip a failure is no skip\n";
ZS
case_is 1 'exit status 3' <<'ZS'
print "1..1\nok 1\n"; exit 3;
ZS
case_is 1 'unexpected standard error' <<'ZS'
print "1..1\nok 1\n"; print STDERR "noise\n";
ZS
case_is 1 'no plan (1..N) printed' <<'ZS'
ZS
case_is 0 'ok 2' <<'ZS'
print "1..2\nok 1 - first\nok 2 - second\n";
ZS
case_is 0 '# 1 of 2 checks skipped' <<'ZS'
print "ok 1\nok 2 # skip not here\n1..2\n";
ZS
case_is 77 'ok 2 # SKIP' <<'ZS'
print "ok 1 # skip not here\nok 2 # SKIP nor here\n1..2\n";
ZS
case_is 77 '1..0 # skip' <<'ZS'
print "1..0 # skip nothing to check here\n";
ZS
# No check ran and no reason was given: an empty plan, bare or with an empty
# skip, and a loop over an empty table.
case_is 1 'no check ran and no reason to skip was given' <<'ZS'
print "1..0\n";
ZS
case_is 1 'no check ran and no reason to skip was given' <<'ZS'
print "1..0 # skip\n";
ZS
case_is 1 'no check ran and no reason to skip was given' <<'ZS'
use Checks;
my @cases = ();
ok($_, "case $_") for @cases;
done_testing();
ZS
case_is 1 'a skip without a reason: ok 2 # SKIP' <<'ZS'
print "1..2\nok 1 # skip why\nok 2 # SKIP \n";
ZS
# A "#" escaped by a backslash starts no directive; Checks escapes one in a
# check's name.
case_is 0 'ok 1 - a \# skip' <<'ZS'
print "1..1\nok 1 - a \\# skip is no skip\n";
ZS
case_is 0 'ok 1 - names \# skip' <<'ZS'
use Checks;
ok(1, 'names # skip nothing');
done_testing();
ZS
# Through the shared module, which the runner puts on @INC.
case_is 0 '1..3' <<'ZS'
use Checks;
ok(1, 'one'); is(undef, undef, 'undef is undef'); like('abc', qr/b/, 'like');
done_testing();
ZS
# A failed match passed to ok is a failure; a call that passes over the
# prototype with no result dies.
case_is 1 'not ok 1 - no match' <<'ZS'
use Checks;
ok('abc' =~ /x/, 'no match');
done_testing();
ZS
case_is 1 'ok() takes a result and a name, line 2' <<'ZS'
use Checks;
&ok(scalar('abc' =~ /x/));
done_testing();
ZS
case_is 1 "got 'a', want 'b'" <<'ZS'
use Checks;
is('a', 'b', 'differ');
done_testing();
ZS
case_is 77 'ok 2 # skip none here' <<'ZS'
use Checks;
skip('none here', 2);
done_testing();
ZS
case_is 77 '1..0 # skip not on this machine' <<'ZS'
use Checks;
plan(skip_all => 'not on this machine');
ok(0, 'never run');
ZS
# A zarn killed by a signal: the runner names the signal and shows the last
# lines the script wrote to each stream.
case_is 1 'killed by signal 15 (TERM)' <<'ZS'
$| = 1; print "ok 1 - before\n"; kill 'TERM', $$;
ZS
case_is 1 'ok 1 - flushed before the signal' <<'ZS'
$| = 1; print "ok 1 - flushed before the signal\n"; kill 'ABRT', $$;
ZS
case_is 1 'killed by signal 6 (ABRT)' <<'ZS'
print STDERR "the last words\n"; kill 'ABRT', $$;
ZS
case_is 1 'the last words' <<'ZS'
print STDERR "the last words\n"; kill 'KILL', $$;
ZS
exit $failed
