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
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" -j "$jobs"
