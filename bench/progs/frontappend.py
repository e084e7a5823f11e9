# A 5 MB buffer consumed from the front in 10-byte records, every other
# record gathered and joined.


def main():
    buf = "".join("%09d\n" % i for i in range(1, 500_001))
    kept = []
    count = 0
    for pos in range(0, len(buf), 10):
        rec = buf[pos:pos + 10]
        count += 1
        if count % 2:
            kept.append(rec)
    g = "".join(kept)
    print(count, len(g), g[-10:], end="")


main()
