# Build and free a 300k-key dict, four rounds.
def main():
    total = 0
    for _ in range(4):
        h = {}
        for i in range(1, 300001):
            h["key%d" % i] = i
        total += len(h)
        del h
    print(total)
main()
