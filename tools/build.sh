#!/bin/sh
# Sets up the machine, configures and builds everything into build/.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
# Jobs at once: ZARN_JOBS, else as many as there are cores.
jobs=${ZARN_JOBS:-$(nproc)}
case $jobs in ''|*[!0-9]*|0) echo "ZARN_JOBS must be a positive number, not '$jobs'" >&2; exit 2 ;; esac
"$top/tools/setup.sh"
# ccache keeps its cache under HOME; a user whose HOME is not writable gets
# one inside the build tree instead.
if [ -z "$CCACHE_DIR" ] && ! { [ -n "$HOME" ] && [ -w "$HOME" ]; }; then
  export CCACHE_DIR="$top/build/.ccache"
fi
# The interpreter core is compiled with profile feedback: once for a build
# tree, an instrumented zarn built in build/pgo-train runs the training
# (tools/pgo-train.sh), and the profile it leaves is laid beside the core's
# objects in build/.  Where the training cannot be done, the build goes on
# without profile feedback.
train=$top/build/pgo-train
pgo=USE
if [ ! -f "$train/trained" ]; then
  mkdir -p "$train"
  find "$train" -name '*.gcda' -delete
  if cmake -S "$top" -B "$train" -G Ninja -DZARN_PGO=GENERATE >"$train/configure.log" 2>&1 &&
     cmake --build "$train" -j "$jobs" --target zarn >"$train/build.log" 2>&1 &&
     "$top/tools/pgo-train.sh" "$train/zarn" >"$train/train.log" 2>&1; then
    (cd "$train" && find CMakeFiles/zarncore.dir -name '*.gcda' -exec cp --parents -t "$top/build" {} +)
    touch "$train/trained"
  else
    echo "build: the profile training failed (see $train/*.log): building without profile feedback" >&2
    pgo=OFF
  fi
fi
cmake -S "$top" -B "$top/build" -G Ninja -DZARN_PGO=$pgo >/dev/null
cmake --build "$top/build" -j "$jobs"
