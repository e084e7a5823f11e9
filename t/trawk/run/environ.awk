# ENVIRON holds the environment (run.sh sets TRAWK_RUN_ENV).  Expected
# output: mawk 1.3.4.
BEGIN {
    print ENVIRON["TRAWK_RUN_ENV"]
    for (k in ENVIRON) if (k == "TRAWK_RUN_ENV") n++
    print n
}
