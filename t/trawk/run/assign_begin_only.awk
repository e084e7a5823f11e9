# A program of BEGIN code alone never does its NAME=value operands, which
# stay in ARGV.  Expected output: mawk 1.3.4.
BEGIN { print "x is [" x "]", ARGC, ARGV[1], ARGV[2] }
