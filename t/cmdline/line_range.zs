# Constant range ends are line numbers: prints lines 2 and 3 (as awk NR==2,NR==3).
print if 2 .. 3;
