#!/bin/sh
# Builds a libFuzzer target with clang into build-fuzz/ and runs it:
#   tools/fuzz.sh <target> [seconds] [libFuzzer options ...]
# <target> is compile, pattern, sprintf, pack, trawk, pagehash, storable,
# encode or inflate (fuzz/fuzz_<target>.cpp).
# The corpus grows in build-fuzz/corpus/<target>, seeded from
# fuzz/seeds/<target>; crashing inputs are written to
# build-fuzz/artifacts/<target>/.  Replaying one input:
#   build-fuzz/fuzz_<target> <file>
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 <target> [seconds] [libFuzzer options ...]" >&2; exit 2; }
target=$1; shift
seconds=60
if [ $# -ge 1 ]; then seconds=$1; shift; fi
build=$top/build-fuzz
"$top/tools/build-fuzz.sh" "fuzz_$target"
corpus=$build/corpus/$target
artifacts=$build/artifacts/$target
mkdir -p "$corpus" "$artifacts"
seeds=$top/fuzz/seeds/$target
[ -d "$seeds" ] || seeds=
# trawk also starts from the awk programs of its translation tests.
[ "$target" = trawk ] && seeds="$seeds $top/t/trawk/translate"
export ZARN5LIB="$build/lib"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
  -close_fd_mask=3 -artifact_prefix="$artifacts/" "$@" "$corpus" $seeds
