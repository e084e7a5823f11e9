# Special blocks run in their queues' orders: BEGIN as compiled, CHECK
# last-defined first, INIT first-defined first, END last-defined first.
print "main 1\n";
BEGIN { print "begin 1\n" }
END { print "end 1 (status $?)\n" }
INIT { print "init 1\n" }
CHECK { print "check 1\n" }
UNITCHECK { print "unitcheck 1\n" }
BEGIN { print "begin 2\n" }
END { print "end 2\n" }
INIT { print "init 2\n" }
CHECK { print "check 2\n" }
UNITCHECK { print "unitcheck 2\n" }
print "main 2\n";
# a string eval has its own unit: its UNITCHECK runs when it is compiled
eval 'UNITCHECK { print "eval unitcheck\n" } BEGIN { print "eval begin\n" } print "eval body\n"';
exit 3;
