# Expected output: mawk 1.3.4 (gawk agrees).  A '$' inside a bracket class
# is a plain character; one-character separators "$", "\\" and "." are
# literal; split's count is a number also where a list is taken.
{ s = $0; n = gsub(/[$]/, "S", s); print n, s }
{ print split($0, p, "$"), split($0, q, "\\"), split($0, r, "."), p[1] }
/[[:punct:]$]b/ { print "class at", NR }
END { printf "%d fields\n", split("p:q:r", f, ":") }
