#!/bin/sh
# Translates an awk program with trawk, runs the script with zarn on the
# shared input, and compares the output with the golden file.
# Usage: run.sh TRAWK ZARN NAME.awk
trawk=$1; zarn=$2; awk=$3
dir=$(dirname "$awk"); base=${awk%.awk}
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
"$trawk" "$awk" > "$tmp/script.zs" || { echo "trawk failed"; exit 1; }
"$zarn" "$tmp/script.zs" "$dir/input.txt" > "$tmp/out" 2> "$tmp/err"
status=$?
fail=0
diff -u "$base.out" "$tmp/out" || fail=1
[ -s "$tmp/err" ] && { echo "unexpected standard error:"; cat "$tmp/err"; fail=1; }
[ "$status" = 0 ] || { echo "exit status $status"; fail=1; }
exit $fail
