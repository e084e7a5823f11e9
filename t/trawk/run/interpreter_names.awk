# The interpreter's own names (its environment, module and signal tables,
# standard handles, and the names it treats specially in every package)
# used as variables, arrays and function parameters are the program's: they
# neither reach the environment of commands nor run as start-up blocks
# (underscore_name.awk does the same for _).  Expected output: mawk 1.3.4.
function INIT() { print "INIT called" }
function CHECK() { print "CHECK called" }
function UNITCHECK() { print "UNITCHECK called" }
function AUTOLOAD(n) { return "auto" n }
function DESTROY(n) { return "destroy" n }
function put(STDOUT, k, v) { STDOUT[k] = v; print "put", k }
function size(STDERR,   k, n) { for (k in STDERR) n++; return n }
function sum(STDIN, ARGVOUT, ENV, INC, SIG) { return STDIN + ARGVOUT + ENV + INC + SIG }
BEGIN {
    INC[1] = 2; SIG["x"] = 1; ENV["a"] = "b"; ENV["TRAWK_RUN_ENV"] = "changed"
    ENV["PATH"] = "/nowhere"; SIG["INT"] = "x"; ISA["i"] = 1; OVERLOAD["o"] = 2
    print INC[1], SIG["x"], ENV["a"], size(INC), size(SIG), size(ENV), size(ISA), size(OVERLOAD)
    system("echo $TRAWK_RUN_ENV")
    put(a, "k", "v"); put(STDOUT_arr, "j", 1); print a["k"], size(a)
    STDIN = "in"; STDOUT = "out"; STDERR = "err"; ARGVOUT = "av"
    print STDIN, STDOUT, STDERR, ARGVOUT, sum(1, 2, 3, 4, 5)
    CHECK(); print AUTOLOAD(1), DESTROY(2)
}
NR == 1 { STDIN = 2; print $STDIN, STDIN }
END { print "end", STDOUT; print "to stderr" > "/dev/stderr" }
