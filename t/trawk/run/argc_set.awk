# ARGC set by the program: ARGC = 1 leaves no file operands, so the input
# is the standard input.  Expected output: mawk 1.3.4.
BEGIN { n = ARGC; ARGC--; ARGC += 1; m = ARGC++; print n, m, ARGC; ARGC = 1 }
{ print NR ": " $0 }
