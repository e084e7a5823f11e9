#!/bin/sh
# Builds everything, then runs every test: first the normal build (build/),
# large tests included (the configuration "Full", tools/tests.cmake), then the
# suite again under ASan and UBSan (build-asan/), there without the large tests,
# and last builds the libFuzzer targets with clang (build-fuzz/).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/build.sh"
cd "$top/build"
ctest -C Full -j "$(nproc)" --output-on-failure --timeout 300
"$top/tools/test-asan.sh"
"$top/tools/build-fuzz.sh"
