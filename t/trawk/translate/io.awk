{
	print "a" > "out"; print "b" > "out"; print "c" > "OUT"
	print "d" > "a.b"; print "e" > "a_b"
	print "f" | "sort -u"
	printf("%s\n", $1) >> "log"
	while ((getline line < "data") > 0) n++
	getline var < "data"
	"cmd" | getline
	getline
	getline v
}
