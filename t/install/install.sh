#!/bin/sh
# The built tree runs in place from any directory, and an installed tree runs
# with no environment variable set, also when it is moved as a whole.
#   install.sh <build dir>
build=$1
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
fail=0
check() {  # check <what> <expected> <actual>
  if [ "$2" = "$3" ]; then echo "ok - $1"; else echo "not ok - $1: expected '$2', got '$3'"; fail=1; fi
}

# In place, from another directory, without ZARN5LIB.
out=$(cd "$tmp" && env -u ZARN5LIB -u ZARN5OPT "$build/zarn" -e 'use strict; use List::Util "sum"; print sum(1..4), "\n"' 2>&1)
check "build tree runs in place" 10 "$out"

cmake --install "$build" --prefix "$tmp/first" >/dev/null || { echo "not ok - cmake --install"; exit 1; }
mv "$tmp/first" "$tmp/moved"
prefix=$tmp/moved
md5='use strict; use Digest::MD5 "md5_hex"; print md5_hex("a"), "\n"'
# md5("a") from python3's hashlib.
out=$(cd / && env -i "$prefix/bin/zarn" -e "$md5" 2>&1)
check "installed zarn loads a native module" 0cc175b9c0f1b6a831c399e269772661 "$out"
out=$(cd / && env -i "$prefix/bin/zarn" -e 'print join(":", grep { m{^/} } @INC), "\n"')
check "installed @INC" "$prefix/lib/zarn5/site_zarn/5.12.3/sun4-solaris-64:$prefix/lib/zarn5/site_zarn/5.12.3:$prefix/lib/zarn5/5.12.3/sun4-solaris-64:$prefix/lib/zarn5/5.12.3" "$out"
out=$(cd / && env -i "$prefix/bin/zarn" -e 'use locale; use open IO => ":encoding(latin1)"; use Encode; print Encode::resolve_alias("Shift_JIS"), "\n"' 2>&1)
check "installed pragmas and Encode's alias table" shiftjis "$out"
out=$(cd / && env -i "$prefix/bin/zarn" -e 'print eval { require Zarn::Testboot; 1 } ? "found" : "absent", "\n"')
check "the test module is not installed" absent "$out"
printf '{ print $2 }\n' > "$tmp/p.awk"
env -i "$prefix/bin/trawk" "$tmp/p.awk" > "$tmp/p.zs"
out=$(echo 'a b c' | env -i "$prefix/bin/zarn" "$tmp/p.zs")
check "installed trawk" b "$out"
[ -e "$prefix/bin/zarn.buildtree" ] && { echo "not ok - the build-tree marker is installed"; fail=1; }
exit $fail
