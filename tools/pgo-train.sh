#!/bin/sh
# The training run of the profile-guided build (tools/build.sh): runs the
# instrumented zarn given over benchmark programs (bench/progs) sized down
# to a few seconds in all.  Fails when a program fails, or when a program's
# size no longer matches its line below.
#   tools/pgo-train.sh ZARN
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
zarn=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
# The same training should leave the same profile, so that ccache, which
# hashes the profile, finds the core's objects again: a fixed hash seed,
# fixed addresses where the system allows, programs under fixed names.
export ZARN_HASH_SEED=1
fixed=
setarch -R true 2>/dev/null && fixed="setarch -R"
zarn() { $fixed "$zarn" "$@"; }
# Inputs: lines of words for the pattern match, lines of numeric fields for
# the field sum.
zarn -e 'print join(" ", map { ("sing", "going", "word$_", "thing$_") } 1 .. 6), "\n" for 1 .. 20_000' >text
zarn -e 'print join(" ", $_, $_ % 97, $_ * 3.5, "x$_", 7), "\n" for 1 .. 150_000' >fields

# A program of bench/progs and the sed script that sizes it down.
while read -r prog size; do
  sed "$size" "$top/bench/progs/$prog" >"$prog"
  if cmp -s "$top/bench/progs/$prog" "$prog"; then
    echo "pgo-train: $prog: '$size' no longer sizes it down" >&2
    exit 1
  fi
  zarn "$prog" </dev/null >/dev/null
done <<'EOF'
fib.zs            s/fib(30)/fib(24)/
methods.zs        s/10_000/1_000/
binarytrees.zs    s/max = 15/max = 11/
fannkuch.zs       s/n = 9/n = 7/
fannkuch_swap.zs  s/n = 9/n = 7/
strings.zs        s/000_000/00_000/g
sortnum.zs        s/1_000_000/100_000/;s/500000/50000/
sortstr.zs        s/500_000/50_000/;s/250000/25000/
hashfree.zs       s/300_000/30_000/
smallhash.zs      s/300_000/30_000/
nbody.zs          s/1 .. 200_000/1 .. 10_000/
report.zs         s/1_000_000/50_000/
utf8scan.zs       s/100_000/5_000/;s/200_000/10_000/
EOF
# These are sized by their input.
for prog in regex.zs wordcount.zs; do
  cp "$top/bench/progs/$prog" .
  zarn "$prog" <text >/dev/null
done
zarn -lane '$s += $F[2]; END { print $s }' <fields >/dev/null
