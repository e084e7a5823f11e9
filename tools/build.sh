#!/bin/sh
# Sets up the machine, configures and builds everything into build/.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
# ccache keeps its cache under HOME; a user whose HOME is not writable gets
# one inside the build tree instead.
if [ -z "$CCACHE_DIR" ] && ! { [ -n "$HOME" ] && [ -w "$HOME" ]; }; then
  export CCACHE_DIR="$top/build/.ccache"
fi
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" -j "$(nproc)"
