{ print $2, $1 }
$2 > 28 { big++ }
END { print NR, big }
