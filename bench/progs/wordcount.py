# Word count of a large text: the ten most frequent words.
import sys
from collections import Counter
def main():
    count = Counter()
    for line in sys.stdin:
        count.update(line.split())
    top = sorted(count, key=lambda w: (-count[w], w))[:10]
    for w in top:
        print(w, count[w])
    print(len(count))
main()
