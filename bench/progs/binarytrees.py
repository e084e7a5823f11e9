# Binary trees, depth 15: allocation and release of many small lists.
def make(d):
    return [None, None] if d == 0 else [make(d - 1), make(d - 1)]
def check(t):
    return 1 + check(t[0]) + check(t[1]) if t[0] is not None else 1
def main():
    mx = 15
    stretch = mx + 1
    print("stretch tree of depth %d\t check: %d" % (stretch, check(make(stretch))))
    long_lived = make(mx)
    for d in range(4, mx + 1, 2):
        iters = 2 ** (mx - d + 4)
        c = 0
        for _ in range(iters):
            c += check(make(d))
        print("%d\t trees of depth %d\t check: %d" % (iters, d, c))
    print("long lived tree of depth %d\t check: %d" % (mx, check(long_lived)))
main()
