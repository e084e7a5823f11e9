# A 1M-element list of numbers read from a file.
import sys
def main():
    a = [int(l) for l in sys.stdin]
    print(len(a), sum(a))
main()
