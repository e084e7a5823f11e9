{ print $1 > ($2 ".txt"); "date" | getline now }
END { close("date"); print "x" | "sort" }
