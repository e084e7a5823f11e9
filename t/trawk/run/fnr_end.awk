# FNR counts each file from 1 and keeps its value in END code.  Expected
# output: mawk 1.3.4.
{ print NR, FNR, $1 }
END { print NR, FNR }
