END { print NR, sprintf "%d", NR }
