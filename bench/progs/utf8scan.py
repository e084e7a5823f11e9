# Character offsets in a 1.1M-character UTF-8 string: indexing of every
# character, a find scan for the newlines, the end of each "e" match and
# len in a loop.
import re


def main():
    s = "\u263abcdefghi\n" * 100_000
    faces = 0
    for i in range(len(s)):
        if s[i] == "\u263a":
            faces += 1
    lines = 0
    p = s.find("\n")
    while p >= 0:
        lines += 1
        p = s.find("\n", p + 1)
    possum = sum(m.end() for m in re.finditer("e", s))
    lensum = 0
    for _ in range(200_000):
        lensum += len(s)
    print(faces, lines, possum, lensum)


main()
