#!/bin/sh
# Freetie against gdbm's C API: a database written by the C API reads back
# the same through Freetie, and one written through Freetie reads back the
# same through the C API.
# Usage: gdbm_oracle.sh ZARN GDBM_ORACLE
zarn=$1; oracle=$2
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
"$oracle" write "$tmp/c.db" >"$tmp/expected" || { echo "oracle write failed"; exit 1; }
"$zarn" -e '
use Freetie;
sub hexed { length $_[0] ? unpack("H*", $_[0]) : "-" }
tie my %h, "Freetie", $ARGV[0], GDBM_READER, 0644 or die "tie: $!";
print map { hexed($_) . " " . hexed($h{$_}) . "\n" } sort { hexed($a) cmp hexed($b) } keys %h;
' "$tmp/c.db" >"$tmp/read" || exit 1
diff "$tmp/expected" "$tmp/read" >/dev/null || { echo "Freetie read differs from the C API"; diff "$tmp/expected" "$tmp/read" | head; exit 1; }
"$zarn" -e '
use Freetie;
sub bytes { $_[0] eq "-" ? "" : pack("H*", $_[0]) }
tie my %h, "Freetie", $ARGV[0], GDBM_WRCREAT, 0644 or die "tie: $!";
open my $in, "<", $ARGV[1] or die;
while (<$in>) { chomp; my ($k, $v) = split / /; $h{bytes($k)} = bytes($v) }
' "$tmp/z.db" "$tmp/expected" || exit 1
"$oracle" dump "$tmp/z.db" >"$tmp/written" || { echo "oracle dump failed"; exit 1; }
diff "$tmp/expected" "$tmp/written" >/dev/null || { echo "the C API reads Freetie's file differently"; diff "$tmp/expected" "$tmp/written" | head; exit 1; }
echo "ok 1 - read through Freetie"
echo "ok 2 - written through Freetie"
