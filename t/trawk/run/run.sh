#!/bin/sh
# Translates an awk program with trawk, runs the script with zarn and compares
# the output with the golden file NAME.out (made by running the awk program
# under mawk on the same input).  The input is NAME.in when it exists, else the
# shared input.txt, named on the command line; NAME.stdin, when it exists, is
# the standard input, and without a NAME.in it is the only input (no file is
# named).  NAME.exit holds the expected status (0 when missing), and NAME.err
# the expected standard error (empty when missing).
# The script runs in an empty directory that holds one file, "existing",
# whose text is "kept"; programs that write files see only that directory.
# NAME.args, when it exists, holds operands put before the input (names of
# files in that directory, NAME=value assignments); NAME.fsize bounds in
# blocks what the script may write (a write past it fails with "File too
# large"); NAME.opts holds options for trawk.  The variable TRAWK_RUN_ENV is
# set for ENVIRON to show.
# Usage: run.sh TRAWK ZARN NAME.awk
trawk=$1; zarn=$2; awk=$3
dir=$(cd "$(dirname "$awk")" && pwd); base=$dir/$(basename "${awk%.awk}")
input=$dir/input.txt
[ -f "$base.in" ] && input=$base.in
stdin=/dev/null
if [ -f "$base.stdin" ]; then
  stdin=$base.stdin
  [ -f "$base.in" ] || input=
fi
args=
[ -f "$base.args" ] && args=$(cat "$base.args")
fsize=unlimited
[ -f "$base.fsize" ] && fsize=$(cat "$base.fsize")
TRAWK_RUN_ENV="set by run.sh"; export TRAWK_RUN_ENV
want_status=0
[ -f "$base.exit" ] && want_status=$(cat "$base.exit")
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
opts=
[ -f "$base.opts" ] && opts=$(cat "$base.opts")
# shellcheck disable=SC2086
"$trawk" $opts "$base.awk" > "$tmp/script.zs" || { echo "trawk failed"; exit 1; }
mkdir "$tmp/run" && echo kept > "$tmp/run/existing" || exit 1
# shellcheck disable=SC2086
(cd "$tmp/run" && trap '' XFSZ && ulimit -f "$fsize" &&
    "$zarn" "$tmp/script.zs" $args ${input:+"$input"}) < "$stdin" > "$tmp/out" 2> "$tmp/err"
status=$?
fail=0
diff -u "$base.out" "$tmp/out" || fail=1
if [ -f "$base.err" ]; then diff -u "$base.err" "$tmp/err" || fail=1
elif [ -s "$tmp/err" ]; then echo "unexpected standard error:"; cat "$tmp/err"; fail=1; fi
[ "$status" = "$want_status" ] || { echo "exit status $status, expected $want_status"; fail=1; }
exit $fail
