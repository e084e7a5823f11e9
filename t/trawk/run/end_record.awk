# Expected output: mawk 1.3.4 (gawk agrees).  END code sees the last
# record whole, as a bare print shows it, and a main rule's edits of it.
{ n++ }
END { print; print $0; print NF, $2, length() }
