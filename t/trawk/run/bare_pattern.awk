# Expected output: mawk 1.3.4.  A pattern without an action prints its
# records whole, even when another rule chomps them (length does) and no
# print statement sets the record separator.
/o/
{ n += length }
END { printf "%d\n", n }
