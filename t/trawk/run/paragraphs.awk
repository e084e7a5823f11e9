# Expected output: mawk 1.3.4.  RS = "" reads paragraphs: records end at
# one or more empty lines.
BEGIN { RS = "" }
{ print NR ": " $1 "/" NF; print $0 }
END { print NR }
