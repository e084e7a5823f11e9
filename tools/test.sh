#!/bin/sh
# Builds everything, then runs every test: first the normal build (build/),
# then the whole suite again under ASan and UBSan (build-asan/).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/build.sh"
cd "$top/build"
ctest -j "$(nproc)" --output-on-failure --timeout 300
"$top/tools/test-asan.sh"
