# naïve café — a comment with UTF-8 text
{
	print "it's", 'x'
	print "plain", "tab\there", "cost $5", "mail a@b.org\n", "naïve"
	if ($0 ~ /caf\351|é[/x-]/) n++
}
