# A single blank set as FS at run time means runs of blanks, for records
# and for split.  Expected output: mawk 1.3.4.
BEGIN { FS = ","; FS = " " }
{ n = split($0, a); print $1 "|" $2 "|" NF, n, a[1] }
NR == 2 { FS = "," }
