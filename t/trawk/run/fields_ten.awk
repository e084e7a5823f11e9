# Fields numbered 10 and higher in a program that splits into field
# variables: the long splitting line is never broken inside a quoted
# text.  Expected output: mawk 1.3.4.
{ print $10 "|" $1 }
