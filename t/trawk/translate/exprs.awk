BEGIN {
	p = "1"; q = 2; r = 3
	print p q + r, (p q) + r
	print -x ^ 2, 2 ^ 3 ^ 2, -(a - b) * c
	x = y = 1; z += w
	print (a == b), (x == 1), (x == y), ($1 == "s"), (s1 < s2)
	print k in arr, (k in arr) ? "yes" : "no"
	print substr(t, 2), substr(t, i + 1, n), index(t, "b")
	print NR, FNR, ARGC, ARGV[0], ARGV[1], FILENAME
	print (a && b || !c), (u ~ /re/), (u !~ v)
	print i++ + ++j, -k, +m, n % 3 / 4
	print rand(), int(3.7), sqrt(4), atan2(1, 2), exp(1), log(2), system("true")
	t = sprintf("%d-%s", 1, "x")
	if (match(t, /-+/)) print RSTART, RLENGTH
}
