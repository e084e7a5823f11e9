#!/usr/bin/awk -f
{
	x = 1



	y = 2
	for (iterator_number_one = 1; iterator_number_one <= some_limit_value; iterator_number_one++) total = total + iterator_number_one
	print "a long literal that has spaces inside it and must stay whole on its own line", x
}
