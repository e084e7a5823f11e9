#!/usr/bin/env python3
"""Writes the benchmark inputs into bench/data/ (once; they are not committed):
text.txt (about 28 MB of words), fields.txt (about 28 MB of lines of five
numeric fields) and numbers.txt (1,000,000 integers, one per line)."""
import itertools
import os
import random
import sys

def words(rng):
    stems = ["run", "sing", "bring", "walk", "talk", "think", "read", "writ", "play", "stay",
             "go", "do", "mak", "tak", "see", "be", "hav", "say", "get", "know"]
    plain = ["the", "a", "of", "and", "to", "in", "is", "it", "that", "was", "for", "on",
             "with", "as", "at", "by", "this", "from", "or", "an", "king", "ring", "thing"]
    vocab = plain + [s + "ing" for s in stems] + stems + \
        ["w%d" % i for i in range(20000)]
    weights = [40] * len(plain) + [8] * (2 * len(stems)) + [1] * 20000
    return vocab, weights

def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "data")
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20261227)
    path = os.path.join(out, "text.txt")
    if not os.path.exists(path):
        vocab, weights = words(rng)
        cum = list(itertools.accumulate(weights))
        with open(path + ".tmp", "w") as f:
            size = 0
            while size < 28_000_000:
                chunk = rng.choices(vocab, cum_weights=cum, k=100_000)
                lines, i = [], 0
                while i < len(chunk):
                    k = 5 + (i * 7) % 11
                    lines.append(" ".join(chunk[i:i + k]))
                    i += k
                text = "\n".join(lines) + "\n"
                f.write(text)
                size += len(text)
        os.replace(path + ".tmp", path)
    path = os.path.join(out, "fields.txt")
    if not os.path.exists(path):
        with open(path + ".tmp", "w") as f:
            size = 0
            while size < 28_000_000:
                r = rng.getrandbits(64)
                line = "%d %s %d %d.%02d %d\n" % (r % 99999 + 1, "abcdefgh"[(r >> 17) % 8] * 3,
                                                  (r >> 20) % 1000, (r >> 30) % 100,
                                                  (r >> 37) % 100, (r >> 44) % 10)
                f.write(line)
                size += len(line)
        os.replace(path + ".tmp", path)
    path = os.path.join(out, "numbers.txt")
    if not os.path.exists(path):
        with open(path + ".tmp", "w") as f:
            for _ in range(1_000_000):
                f.write("%d\n" % (rng.getrandbits(30)))
        os.replace(path + ".tmp", path)

if __name__ == "__main__":
    main()
