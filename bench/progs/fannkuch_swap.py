# Fannkuch-redux, n = 9, each prefix reversed by element swaps in a while loop.
def fannkuch(n):
    perm1 = list(range(n))
    count = [0] * n
    maxflips = checksum = permcount = 0
    r = n
    while True:
        while r != 1:
            count[r - 1] = r
            r -= 1
        perm = perm1[:]
        flips = 0
        k = perm[0]
        while k != 0:
            i, j = 0, k
            while i < j:
                perm[i], perm[j] = perm[j], perm[i]
                i += 1
                j -= 1
            flips += 1
            k = perm[0]
        if flips > maxflips:
            maxflips = flips
        checksum += -flips if permcount % 2 else flips
        while True:
            if r == n:
                return checksum, maxflips
            perm1.insert(r, perm1.pop(0))
            count[r] -= 1
            if count[r] > 0:
                break
            r += 1
        permcount += 1
def main():
    n = 9
    checksum, maxflips = fannkuch(n)
    print("%d\nPfannkuchen(%d) = %d" % (checksum, n, maxflips))
main()
