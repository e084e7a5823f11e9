function max(a, b) {
	if (a > b) return a
	return b
}
function fill(arr, n,   i) {
	for (i = 1; i <= n; i++) arr[i] = i * 2
	return n
}
{ before = twice($1); m = max($1, $2); fill(tbl, 3) }
function twice(v) { return v * 2 }
{ if (twice($1) == m) print "same" }
