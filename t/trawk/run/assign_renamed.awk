# NAME=value operands set variables whose names the translation spells
# otherwise; an operand that only looks like one ("1=x") is a file.
# Expected output: mawk 1.3.4.
BEGIN { print "1=x file" > "1=x"; close("1=x") }
{ print x, y, keys, other, $0 }
