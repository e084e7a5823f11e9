#!/usr/bin/env python3
# Vectors for arith.zs from python3's integers: for each decimal number,
# its successor, its predecessor and its digit count; for each pair, the
# sign of |a| - |b|.  Run with a seed to regenerate the tables.
import random, sys

random.seed(int(sys.argv[1]) if len(sys.argv) > 1 else 29)
BASE_LEN = 5
def number():
    kind = random.randrange(4)
    if kind == 0:
        return 10 ** (BASE_LEN * random.randrange(1, 5))          # carries into a new part
    if kind == 1:
        return 10 ** (BASE_LEN * random.randrange(1, 5)) - 1      # all nines
    if kind == 2:
        return random.randrange(1, 10 ** random.randrange(1, 25))
    return 10 ** (BASE_LEN * random.randrange(1, 4)) + random.randrange(0, 3)
nums = sorted({number() for _ in range(24)})
print("# [x, x + 1, x - 1, digits]")
for x in nums:
    print(f"    ['{x}', '{x + 1}', '{x - 1}', {len(str(x))}],")
print("# [a, b, sign of |a| - |b|]  (b a near neighbour of a in a quarter of the rows)")
for _ in range(16):
    a, b = random.choice(nums), random.choice(nums)
    pick = random.randrange(4)
    if pick == 0:
        b = a
    elif pick == 1:
        b = a + random.choice([-1, 1]) * 10 ** random.randrange(0, len(str(a)) - 1)
    print(f"    ['{a}', '{b}', {(a > b) - (a < b)}],")
