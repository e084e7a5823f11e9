#!/bin/sh
# Builds everything, then runs every test: first the normal build (build/),
# large tests included (the configuration "Full", tools/tests.cmake), then the
# suite again under ASan and UBSan (build-asan/), there without the large tests,
# and last builds the libFuzzer targets with clang (build-fuzz/).  ZARN_JOBS
# sets how many jobs each step runs at once (default: the number of cores).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
# Jobs at once: ZARN_JOBS, else as many as there are cores.
jobs=${ZARN_JOBS:-$(nproc)}
case $jobs in ''|*[!0-9]*|0) echo "ZARN_JOBS must be a positive number, not '$jobs'" >&2; exit 2 ;; esac
"$top/tools/build.sh"
cd "$top/build"
ctest -C Full -j "$jobs" --output-on-failure --timeout 300
"$top/tools/test-asan.sh"
"$top/tools/build-fuzz.sh"
