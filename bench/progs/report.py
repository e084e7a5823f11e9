# A %-format-heavy report: 1M formatted lines.
def main():
    total = 0
    for i in range(1, 1000001):
        line = "%-8s %6d %10.2f %5.1f%% %x\n" % (f"item{i}", i % 1000, i * 1.25, (i % 100) / 3, i)
        total += len(line)
    print(total)
main()
