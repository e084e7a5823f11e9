#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
set -e
PKGS="g++ cmake ninja-build ccache bison python3 googletest libgtest-dev libbenchmark-dev
      zlib1g-dev libbz2-dev libgdbm-dev libgdbm-compat-dev libcrypt-dev
      locales icu-devtools"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
else
  echo "setup: missing packages:$missing" >&2
  echo "setup: run: sudo apt-get install -y$missing" >&2
  exit 1
fi
