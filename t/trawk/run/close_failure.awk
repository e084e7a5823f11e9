# Output that fails only when its file is closed (at the end of the
# script, or by close) is reported the same way.  Expected output: mawk
# 1.3.4, which says 'close failed on file big.out (File too large)' and
# exits with 2.
{ for (i = 0; i < 30; i++) printf "%s\n", $0 > "big.out" }
END { print "end" }
