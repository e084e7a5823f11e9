#!/bin/sh
# Builds libFuzzer targets with clang into build-fuzz/: the targets named
# (fuzz_<target>), else every one, so that a change the other compilers
# take but clang refuses is found before a fuzz run needs the targets.  The
# targets' entry points run over their seeds and findings in the suite
# already (fuzz/replay/<target>); tools/fuzz.sh runs a target.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
# Jobs at once: ZARN_JOBS, else as many as there are cores.
jobs=${ZARN_JOBS:-$(nproc)}
case $jobs in ''|*[!0-9]*|0) echo "ZARN_JOBS must be a positive number, not '$jobs'" >&2; exit 2 ;; esac
"$top/tools/setup.sh"
if ! command -v clang++ >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-dev
  else
    echo "fuzz build: clang is needed: sudo apt-get install -y clang libclang-rt-dev" >&2; exit 1
  fi
fi
build=$top/build-fuzz
cmake -S "$top" -B "$build" -G Ninja -DZARN_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets="$*"
[ -n "$targets" ] || targets=$(cd "$top/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
cmake --build "$build" -j "$jobs" --target $targets
