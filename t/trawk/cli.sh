#!/bin/sh
# Command-line behaviour of trawk: where the program comes from, bad options,
# and the limits that stop a translation.
trawk=$1 dir=$2
cd "$dir" || exit 1
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
fail=0

# check NAME STATUS STDOUT-FIRST-LINE STDERR -- ARGS... (stdin from $tmp/in)
check() {
    name=$1 want_status=$2 want_first=$3 want_err=$4
    shift 5
    "$trawk" "$@" <"$tmp/in" >"$tmp/out" 2>"$tmp/err"
    status=$?
    first=$(head -n 1 "$tmp/out")
    err=$(cat "$tmp/err")
    if [ "$status" != "$want_status" ] || [ "$first" != "$want_first" ] || [ "$err" != "$want_err" ]; then
        echo "FAIL $name: status $status, first line '$first', stderr '$err'"
        fail=1
    fi
}

zarn='#!/usr/local/bin/zarn'
printf '{ print $2 }\n' >"$tmp/in"
printf '{ print $1 }\n' >"$tmp/p.awk"

check stdin-default 0 "$zarn" '' --
check stdin-dash 0 "$zarn" '' -- - ignored-argument
check double-dash 0 "$zarn" '' -- -- "$tmp/p.awk"
check bad-switch 1 '' 'Unrecognized switch: -x' -- -x "$tmp/p.awk"
check missing-script 1 '' 'Awk script "nosuch.awk" doesn'"'"'t seem to exist.' -- nosuch.awk

# Only the translated body depends on the stdin program; -F reaches it.
"$trawk" -F: <"$tmp/in" | grep -qxF "\$FS = ':';		# field separator from -F switch" ||
    { echo "FAIL -F: no separator line"; fail=1; }
# A fixed field count keeps separate field variables even for a bare print.
printf '{ print; print $2 }\n' | "$trawk" -3 | grep -qxF '    ($Fld1,$Fld2,$Fld3) = split('"' '"', $_, -1);' ||
    { echo "FAIL -3: fields not split into three variables"; fail=1; }

# The op array has a fixed size.
i=0
while [ $i -lt 3000 ]; do echo 'x = 1'; i=$((i + 1)); done >"$tmp/big.awk"
{ echo '{'; cat "$tmp/big.awk"; echo '}'; } >"$tmp/in"
check ops-overflow 1 '' 'Recompile trawk with larger OPSMAX' --

# The parser's stack holds 500 entries.
{ printf 'BEGIN { x = '; i=0; while [ $i -lt 600 ]; do printf '('; i=$((i + 1)); done; echo '1 }'; } >"$tmp/in"
check stack-overflow 1 '' 'yacc stack overflow in file - at line 1
Translation aborted due to syntax errors.' --

exit $fail
