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
usage="usage: $trawk [-h] [-o] [-N] [-Fc] [-nname,...] [script]"
check bad-switch 1 '' "Unrecognized switch: -x
$usage" -- -x "$tmp/p.awk"
check help 0 '' "$usage" -- -h
check help-first 0 '' "$usage" -- -h -x "$tmp/p.awk"
check missing-script 1 '' 'Awk script "nosuch.awk" doesn'"'"'t seem to exist.' -- nosuch.awk

# Only the translated body depends on the stdin program; -F reaches it.
"$trawk" -F: <"$tmp/in" | grep -qxF "\$FS = ':';		# field separator from -F switch" ||
    { echo "FAIL -F: no separator line"; fail=1; }
# A fixed field count keeps separate field variables even for a bare print.
printf '{ print; print $2 }\n' | "$trawk" -3 | grep -qxF '    ($trawk::Fld1,$trawk::Fld2,$trawk::Fld3) = split('"' '"', $_);' ||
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

# Field numbers: the highest is 2147483647; bigger ones are refused cleanly.
for n in 2147483648 4294967296 18446744073709551615 99999999999999999999999; do
    printf '{ print $%s }\n' "$n" >"$tmp/in"
    check "field-$n" 1 '' "Field \$$n is out of range (the highest is \$2147483647) in file - at line 1" --
done
# Leading zeros do not make a field number out of range.
printf '{ print $0000000000002 }\n' >"$tmp/in"
check field-zeros 0 "$zarn" '' --
# The field count of -N is bounded like the fields that get variables.
printf '{ print }\n' >"$tmp/in"
check field-count 1 '' 'Field count in -1001 must be a number up to 1000' -- -1001
check field-count-junk 1 '' 'Field count in -3x must be a number up to 1000' -- -3x

# A line of any length is read whole; a long literal arrives intact.
long=$(printf '%06000d' 0)
printf 'BEGIN { s = "%s" }\n' "$long" >"$tmp/in"
"$trawk" <"$tmp/in" | grep -qxF "  '$long';" || { echo "FAIL long line"; fail=1; }

# A literal of 200000 bytes (with and without spaces to break at) is
# translated whole; breaking the long line must not search it over and over.
long=$(printf '%0200000d' 0)
printf 'BEGIN { s = "%s" }\n' "$long" >"$tmp/in"
printf "  '%s';\n" "$long" >"$tmp/want"
"$trawk" <"$tmp/in" | grep -qxFf "$tmp/want" || { echo "FAIL 200000-byte literal"; fail=1; }
long=$(printf '%0100000d' 0 | sed 's/00/0 /g')
printf 'BEGIN { print "%s" }\n' "$long" >"$tmp/in"
printf "  '%s';\n" "$long" >"$tmp/want"
"$trawk" <"$tmp/in" | grep -qxFf "$tmp/want" || { echo "FAIL 200000-byte literal with spaces"; fail=1; }

# A NUL byte ends its line's text; the lines after it are read as usual.
printf 'BEGIN { print 1 }\0junk\nBEGIN { print 2 }\n' >"$tmp/in"
check nul-byte 0 "$zarn" '' --
"$trawk" <"$tmp/in" | grep -qxF 'print 2;' || { echo "FAIL nul-byte: line after it lost"; fail=1; }

# Deep but finite programs translate: 1000 chained && terms, 7000 terms
# concatenated, 12000 empty lines.
{ printf '{ if (x0'; i=1; while [ $i -lt 1000 ]; do printf ' && x%d' $i; i=$((i + 1)); done; echo ') print }'; } >"$tmp/in"
check and-chain 0 "$zarn" '' --
"$trawk" <"$tmp/in" | grep -qF '$x998 && $x999) {' || { echo "FAIL and-chain text"; fail=1; }
{ printf 'BEGIN { x = 1'; i=1; while [ $i -lt 7000 ]; do printf ' 1'; i=$((i + 1)); done; echo ' }'; } >"$tmp/in"
check concat-chain 0 "$zarn" '' --
{ i=0; while [ $i -lt 12000 ]; do echo; i=$((i + 1)); done; echo 'BEGIN { print 1 }'; } >"$tmp/in"
check empty-lines 0 "$zarn" '' --

exit $fail
