# exit leaves the input loop in main code, unwinds from BEGIN code and from
# functions, and ends the program in END code.
function stop(code) { exit code }
BEGIN { if (x) exit 1 }
$1 == "q" { exit }
{ stop(2) }
END { exit 3 }
