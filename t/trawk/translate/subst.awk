{
	gsub(/a/, "&!")
	gsub(/\//, "\\/&$1@x/")
	sub(/a/, "b", x)
	gsub(/x/, y, arr[1])
	gsub(p, "q")
	gsub("a" "b", "c")
	n = gsub(/z/, "Z")
	if (split($0, f, "|") > 1 && split($0, g, " ") && split($0, h, "\t")) m++
}
