#!/bin/sh
# Builds everything, then runs every test.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/build.sh"
cd "$top/build"
ctest -j "$(nproc)" --output-on-failure --timeout 300
