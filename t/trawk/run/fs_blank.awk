# Expected output: mawk 1.3.4.  FS = " " is awk's default splitting: runs of
# blanks and tabs separate fields, and leading or trailing blanks make none.
BEGIN { FS = " " }
{ n = split($0, parts); print NF, n, $1 "|" $NF }
