#!/usr/bin/env python3
# Random class hierarchies and their C3 orders from python3's own classes
# (__mro__, without object); "!" marks a hierarchy python3 refuses with a
# TypeError.  A refused class is never used as a base afterwards.
import random, sys

random.seed(int(sys.argv[1]) if len(sys.argv) > 1 else 102)
for h in range(40):
    classes = {}
    bases_of = {}
    for i in range(random.randrange(5, 10)):
        name = f"C{i}"
        pool = list(classes)
        k = min(len(pool), random.choice([0, 1, 2, 2, 3, 3, 4]))
        bases = random.sample(pool, k)
        bases_of[name] = bases
        try:
            cls = type(name, tuple(classes[b] for b in bases), {})
            classes[name] = cls
            order = ",".join(c.__name__ for c in cls.__mro__ if c is not object)
        except TypeError:
            order = "!"
        bases_of[name] = (bases, order)
    line = ";".join(f"{n}:{','.join(b)}={o}" for n, (b, o) in bases_of.items())
    print(f"    '{line}',")
