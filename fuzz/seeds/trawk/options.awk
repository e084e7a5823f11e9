-o -F: -3
{ print $1, $3; n += NF }
END { print n }
