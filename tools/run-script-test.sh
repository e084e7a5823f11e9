#!/bin/sh
# Runs one script test: ZARN FILE.zs
# With FILE.out (and optionally FILE.err, FILE.exit) beside it, standard
# output, standard error and the exit status must match them exactly.
# Otherwise the script prints "ok N" / "not ok N" lines (after an optional
# plan "1..N"): any "not ok", a missing number, a non-zero exit or anything
# on standard error fails the test.  A script that plans no tests
# ("1..0 # skip reason") is skipped: the runner exits with status 77, which
# CTest reports as a skip (SKIP_RETURN_CODE), never as a pass.
zarn=$1; script=$2
# Run from the script's own directory, naming it by its file name, so that
# messages carrying the script's name are the same in every checkout.
cd "$(dirname "$script")" || exit 1
script=$(basename "$script")
base=${script%.zs}
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
args=""
[ -f "$base.args" ] && args=$(cat "$base.args")
if [ -f "$base.in" ]; then
  # shellcheck disable=SC2086
  "$zarn" $args "$script" <"$base.in" >"$tmp/out" 2>"$tmp/err"
else
  # shellcheck disable=SC2086
  "$zarn" $args "$script" </dev/null >"$tmp/out" 2>"$tmp/err"
fi
status=$?
fail=0
if [ -f "$base.out" ]; then
  diff -u "$base.out" "$tmp/out" || fail=1
  if [ -f "$base.err" ]; then diff -u "$base.err" "$tmp/err" || fail=1
  elif [ -s "$tmp/err" ]; then echo "unexpected standard error:"; cat "$tmp/err"; fail=1; fi
  want=0; [ -f "$base.exit" ] && want=$(cat "$base.exit")
  [ "$status" = "$want" ] || { echo "exit status $status, expected $want"; fail=1; }
else
  cat "$tmp/out"
  [ -s "$tmp/err" ] && { echo "unexpected standard error:"; cat "$tmp/err"; fail=1; }
  [ "$status" = 0 ] || { echo "exit status $status"; fail=1; }
  grep -q '^not ok' "$tmp/out" && fail=1
  plan=$(sed -n 's/^1\.\.\([0-9][0-9]*\).*/\1/p' "$tmp/out" | head -1)
  oks=$(grep -c '^ok ' "$tmp/out")
  if [ "$plan" = 0 ] && [ "$fail" = 0 ] && [ "$oks" = 0 ]; then
    exit 77
  elif [ -n "$plan" ]; then
    [ "$oks" = "$plan" ] || { echo "planned $plan tests, $oks passed"; fail=1; }
  else
    [ "$oks" -gt 0 ] || { echo "no ok lines"; fail=1; }
  fi
fi
exit $fail
