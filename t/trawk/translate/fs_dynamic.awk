BEGIN { FS = ","; RS = "" }
{ FS = ":"; print $1 }
