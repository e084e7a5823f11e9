# The names of the translation's reading of the main input are out of the
# program's reach.  Expected output: mawk 1.3.4.
function Input(x) { return "I" x }
function Assign(x) { return "A" x }
BEGIN { later = "l"; ended = "e"; starts = "s"; files = "f"; record = "r" }
NR < 3 { print Input(1), Assign(2), later, ended, starts, files, record, x, $1 }
