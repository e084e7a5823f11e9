# Expected output: mawk 1.3.4 (gawk agrees).  Built-ins and operators whose
# awk meaning differs from the obvious Zarn one.  (gawk alone reads 010 as
# octal; POSIX awk and mawk read it as decimal.)
BEGIN {
    n = split("abc", a, ""); print n, a[1], a[3]
    print toupper("abC x1"), tolower("ABc X1")
    print -7 % 3, 7 % -3, -7.5 % 2, 10 % 3; x = -7; x %= 3; print x
    print match("abc", /z/), RSTART, RLENGTH
    print match("xabbc", /b+/), RSTART, RLENGTH
    print NR, FNR
    print substr("hello", 0), substr("hello", 0, 2), substr("hello", -1), substr("hello", 2, -1) "|"
    print 010 + 1, "\101\x41|\v|"
    s = "abc"; print sub(/z/, "y", s), gsub(/b/, "[\\&]", s), s
    print system("exit 3")
}
