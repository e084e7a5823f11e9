#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs every test there.  A sanitizer report fails the test
# that caused it: ASan and UBSan stop the process at the first error, and
# LeakSanitizer checks the zarn and trawk processes of the script tests at
# exit (suppressions, each with its reason, in tools/lsan.supp).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
# Jobs at once: ZARN_JOBS, else as many as there are cores.
jobs=${ZARN_JOBS:-$(nproc)}
case $jobs in ''|*[!0-9]*|0) echo "ZARN_JOBS must be a positive number, not '$jobs'" >&2; exit 2 ;; esac
"$top/tools/setup.sh"
cmake -S "$top" -B "$top/build-asan" -G Ninja -DZARN_SANITIZE=ON >/dev/null
cmake --build "$top/build-asan" -j "$jobs"
cd "$top/build-asan"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$top/tools/lsan.supp:print_suppressions=0"
# handle_sigfpe=0: start-up must find SIGFPE as the system left it.
asan="abort_on_error=0:handle_sigfpe=0"
# Test programs that exhaust memory on purpose: there a failed allocation
# must come back as null rather than stop the process.
oom='^(unit/util_test/Util\.FailedAllocationWithNomemokReturnsNull|trawk/lib)$'
# Checks our own exhaustion message as the whole of standard error, which
# the sanitizer's own warning joins: it runs in the normal build only.
skip='^unit/util_test/Util\.OutOfMemoryExits$'
# The large tests (Compress-Raw-Zlib/large_buffers feeds a real 4 GiB buffer
# through zlib: minutes under the sanitizer) are left out, as in every run
# without "-C Full"; the same chunking runs on small buffers here.

status=0
run() { ctest -j "$jobs" --output-on-failure --timeout 300 "$@" || status=1; }
# Unit test programs leave their interpreter to the process exit: no leak check.
ASAN_OPTIONS="$asan:detect_leaks=0" run -R '^unit/' -E "$oom|$skip"
ASAN_OPTIONS="$asan:detect_leaks=0:allocator_may_return_null=1" run -R "$oom"
# LeakSanitizer's own tracer now and then dies on a loaded machine ("Tracer
# caught signal 11", "LeakSanitizer has encountered a fatal error") before it
# has checked anything: the tests where only that happened run once more.
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
leak_run() {
  ASAN_OPTIONS="$asan:detect_leaks=1" ctest -j "$jobs" --output-on-failure --timeout 300 "$@" >"$log" 2>&1
  rc=$?
  cat "$log"
  return $rc
}
if ! leak_run -E "^unit/|$oom|$skip"; then
  failed=$(awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .*\*\*\*/ { name = $4; bad[name] = 1 }
                /LeakSanitizer has encountered a fatal error/ { tool[name] = 1 }
                END { for (n in bad) if (!(n in tool)) print n }' "$log")
  again=$(awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .*\*\*\*/ { name = $4 }
               /LeakSanitizer has encountered a fatal error/ { print name }' "$log" | sort -u)
  if [ -n "$failed" ] || [ -z "$again" ]; then
    status=1
  else
    pattern=$(printf '%s\n' $again | sed 's/[.+]/\\&/g; s/.*/^&$/' | paste -sd'|')
    echo "LeakSanitizer failed in itself; running again: $again"
    leak_run -R "$pattern" || status=1
  fi
fi
exit $status
