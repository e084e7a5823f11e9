#!/bin/sh
# Translates an awk program with trawk, runs the script with zarn and compares
# the output with the golden file NAME.out (made by running the awk program
# under mawk on the same input).  The input is NAME.in when it exists, else the
# shared input.txt; NAME.exit holds the expected status (0 when missing).
# The script runs in an empty directory that holds one file, "existing",
# whose text is "kept"; programs that write files see only that directory.
# Usage: run.sh TRAWK ZARN NAME.awk
trawk=$1; zarn=$2; awk=$3
dir=$(cd "$(dirname "$awk")" && pwd); base=$dir/$(basename "${awk%.awk}")
input=$dir/input.txt
[ -f "$base.in" ] && input=$base.in
want_status=0
[ -f "$base.exit" ] && want_status=$(cat "$base.exit")
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
"$trawk" "$base.awk" > "$tmp/script.zs" || { echo "trawk failed"; exit 1; }
mkdir "$tmp/run" && echo kept > "$tmp/run/existing" || exit 1
(cd "$tmp/run" && "$zarn" "$tmp/script.zs" "$input") > "$tmp/out" 2> "$tmp/err"
status=$?
fail=0
diff -u "$base.out" "$tmp/out" || fail=1
[ -s "$tmp/err" ] && { echo "unexpected standard error:"; cat "$tmp/err"; fail=1; }
[ "$status" = "$want_status" ] || { echo "exit status $status, expected $want_status"; fail=1; }
exit $fail
