# named fields come from -n; $3 is past the names
{ print $3, $1 }
