# Under -o a program of BEGIN code alone still reads its input.
BEGIN { print "b" }
