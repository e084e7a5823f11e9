# Expected output: mawk 1.3.4.  A program with only END still reads its
# input; END sees the count and the last record's fields.
END { print NR, NF, $2 }
