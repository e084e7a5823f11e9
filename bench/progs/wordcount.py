# Word count of a large text: the ten most frequent words.
import sys
count = {}
for line in sys.stdin:
    for w in line.split():
        count[w] = count.get(w, 0) + 1
top = sorted(count, key=lambda w: (-count[w], w))[:10]
for w in top:
    print(w, count[w])
print(len(count))
