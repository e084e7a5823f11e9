# Fields past the number that get variables of their own live in the array.
{ print $1001, $2147483647, $3 }
