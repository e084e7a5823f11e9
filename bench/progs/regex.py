# A pattern with a word boundary and a capture over a large text.
import re, sys
def main():
    pat = re.compile(r'\b(\w+)ing\b')
    n = ln = 0
    for line in sys.stdin:
        for m in pat.finditer(line):
            n += 1
            ln += len(m.group(1))
    print(n, ln)
main()
