#!/bin/sh
# Runs one script test: ZARN FILE.zs
# With FILE.out (and optionally FILE.err, FILE.exit) beside it, standard
# output, standard error and the exit status must match them exactly.
# Otherwise the script prints checks "ok N" / "not ok N", numbered 1 to N in
# order, each once, and one plan "1..N" before its first check or after its
# last.  Any "not ok", no plan, a second plan, a plan between checks or one
# the checks do not match, a missing, repeated or unnumbered check, a
# non-zero exit or anything on standard error fails the test.  A script that
# plans no tests and says why ("1..0 # skip reason") or whose every check is
# a skip with a reason ("ok N # skip reason") is skipped: the runner exits
# with status 77, which CTest reports as a skip (SKIP_RETURN_CODE), never as
# a pass.  A script that ran no check and gave no reason ("1..0" alone, or
# no check at all) fails, and so does a skip without a reason.  A "#" in a
# check's name is written "\#" (t/lib/Checks.zm does so), so a name never
# reads as a skip.
#
# zarn runs with -I<checkout>/t/lib, where the shared check module of the
# tests (Checks) lives.
zarn=$1; script=$2
case $zarn in /*) ;; */*) zarn=$(pwd)/$zarn ;; esac
lib=$(cd "$(dirname "$0")/../t/lib" && pwd) || exit 1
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
  "$zarn" "-I$lib" $args "$script" <"$base.in" >"$tmp/out" 2>"$tmp/err"
else
  # shellcheck disable=SC2086
  "$zarn" "-I$lib" $args "$script" </dev/null >"$tmp/out" 2>"$tmp/err"
fi
status=$?
fail=0
# A zarn killed by a signal (the shell's status 128 + N) says so, with the
# last lines it wrote, unless the test expects that very status.
if [ "$status" -gt 128 ] && [ "$status" -le 192 ] &&
   ! { [ -f "$base.exit" ] && [ "$(cat "$base.exit")" = "$status" ]; }; then
  signal=$((status - 128))
  echo "killed by signal $signal ($(kill -l "$signal" 2>/dev/null || echo unknown))"
  echo "last lines of standard output:"; tail -n 20 "$tmp/out"
  echo "last lines of standard error:"; tail -n 20 "$tmp/err"
  fail=1
fi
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
  # The verdict on the checks is the last line awk prints (PASS, SKIP or
  # FAIL), after the reasons; anything else, awk failing too, is a failure.
  verdict=$(awk '
    /^1\.\.[0-9]+([ \t]|$)/ {
      plans++; planat = checks
      plan = substr($1, 4) + 0
      if (plan == 0) skip_reason = reason($0, "^1\\.\\.0[ \t]*")
      next
    }
    /^not ok/ || /^ok( |$)/ {
      number = ($1 == "not") ? $3 : $2
      if ($1 == "not" && $2 != "ok") number = ""
      checks++
      if ($1 == "not") failed++
      if (number !~ /^[0-9]+$/) { say("check without a number: " $0); next }
      if (number + 0 != checks && !misnumbered++)
        say(sprintf("check %d where %d was due", number, checks))
      if ($1 == "not") next
      # A directive starts at the first "#" that no backslash escapes.
      line = $0; gsub(/\\#/, "", line)
      why = reason(line, "^ok [0-9]+[^#]*")
      if (why != "") skipped++
      else if (why_missing) say("a skip without a reason: " $0)
    }
    function say(text) { reasons = reasons text "\n" }
    # The reason of a skip directive after the text that head matches, or
    # "" when there is none (why_missing is set when the directive is bare).
    function reason(line, head,    rest) {
      why_missing = 0
      if (!match(line, head "#[ \t]*[Ss][Kk][Ii][Pp]")) return ""
      rest = substr(line, RLENGTH + 1)
      sub(/^[A-Za-z]*[ \t]*/, "", rest); sub(/[ \t]+$/, "", rest)
      if (rest == "") why_missing = 1
      return rest
    }
    END {
      if (plans == 0) say("no plan (1..N) printed")
      else if (plans > 1) say("more than one plan printed")
      else if (planat != 0 && planat != checks) say("the plan is printed between checks")
      else if (plan != checks) say(sprintf("planned %d checks, %d ran", plan, checks))
      else if (checks == 0 && skip_reason == "") say("no check ran and no reason to skip was given")
      if (failed) say(sprintf("%d of %d checks failed", failed, checks))
      if (reasons != "") { printf "%s", reasons; print "FAIL" }
      else if (checks == skipped) print "SKIP"
      else { if (skipped) printf "# %d of %d checks skipped\n", skipped, checks; print "PASS" }
    }' "$tmp/out")
  printf '%s\n' "$verdict" | sed '$d'
  case $verdict in
    *PASS) ;;
    *SKIP) [ "$fail" = 0 ] && exit 77 ;;
    *) fail=1 ;;
  esac
fi
exit $fail
