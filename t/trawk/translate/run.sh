#!/bin/sh
# One golden case: trawk [NAME.args] NAME.awk.  A translation must start with
# the common prologue (prologue.txt); the rest of standard output is compared
# with NAME.out, standard error with NAME.err and the status with NAME.exit.
# A missing NAME.out, NAME.err or NAME.exit means empty, empty and 0.
trawk=$1 dir=$2 name=$3
cd "$dir" || exit 1
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

args=
[ -f "$name.args" ] && args=$(cat "$name.args")
# shellcheck disable=SC2086
"$trawk" $args "$name.awk" >"$tmp/out" 2>"$tmp/err"
status=$?

want_status=0
[ -f "$name.exit" ] && want_status=$(cat "$name.exit")
fail=0
if [ "$status" != "$want_status" ]; then
    echo "exit status $status, expected $want_status"
    fail=1
fi

if [ "$want_status" = 0 ]; then
    lines=$(wc -l <prologue.txt)
    head -n "$lines" "$tmp/out" >"$tmp/prologue"
    diff -u prologue.txt "$tmp/prologue" || fail=1
    tail -n +$((lines + 1)) "$tmp/out" >"$tmp/body"
else
    cp "$tmp/out" "$tmp/body"
fi
want_out=/dev/null
[ -f "$name.out" ] && want_out=$name.out
diff -u "$want_out" "$tmp/body" || fail=1

want_err=/dev/null
[ -f "$name.err" ] && want_err=$name.err
diff -u "$want_err" "$tmp/err" || fail=1
exit $fail
