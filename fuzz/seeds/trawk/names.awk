-nfirst,second
$2 ~ /x/ { print second > "out" }
