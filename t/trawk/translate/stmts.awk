{
	if (a) x = 1; else if (b) y = 2; else z = 3
	for (i = 0; i < n; i++) { if (i == 5) break; if (i == 2) continue }
	for (;;) exit
	n = split($0, parts, ",")
	for (k in parts) print parts[k]
	for (k in seen) delete seen[k]
	while (n > 0) n--
	do { n++ } while (n < 3);
	if (done) next
	if (code) exit code
}
END { exit 2 }
{
	if (x) {
		a = 1
	} else {
		b = 2
	}
	if (y)
		print "a"
	else
		print "b"
	while (getline > 0) c++
}
