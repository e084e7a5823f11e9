END { print NF, $1 }
