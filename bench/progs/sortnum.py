# Numeric sort of 1M numbers.
def main():
    n = [(i * 7919) % 1000003 for i in range(1, 1000001)]
    s = sorted(n)
    print(s[0], s[500000], s[-1])
main()
