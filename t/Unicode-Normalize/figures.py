#!/usr/bin/env python3
"""The shape of Unicode::Normalize's generated tables: how many code points
and rows each holds, the longest texts and lists, and the code point sets
behind the composition predicates, as the Unicode 5.2.0 data gives them.
The sets are cross-checked against python3's unicodedata restricted to code
points assigned by 5.2 (DerivedAge.txt), which shares no code with the
generator.

Usage: figures.py MODULE_DIR UCD_DIR
"""
import os
import subprocess
import sys
import unicodedata

WANT = {
    "combin": "(594, 38)",
    "canon": "(2049, 30)",
    "compat": "(5516, 52)",
    "compos": "(435, 1012, 24)",
    "longest_list": "19",
    "longest_canon": "4",
    "longest_canon_bytes": "12",
    "longest_compat": "18",
    "longest_compat_bytes": "33",
    "shared_texts": "2033",
    "exclusions": f"(81, {0x958}, {0x1D1C0})",
    "singletons": "1033",
    "nonstarters": str([0x344, 0xF73, 0xF75, 0xF81]),
}


def assigned_by_5_2(ucd):
    cps = set()
    with open(os.path.join(ucd, "DerivedAge.txt")) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            codes, age = (x.strip() for x in line.split(";"))
            major, minor = (int(x) for x in age.split("."))
            if (major, minor) > (5, 2):
                continue
            lo, _, hi = codes.partition("..")
            cps.update(range(int(lo, 16), int(hi or lo, 16) + 1))
    return cps


def main():
    module, ucd = sys.argv[1:3]
    out = subprocess.run([sys.executable, os.path.join(module, "mktables.py"), "--stats", ucd],
                         capture_output=True, text=True, check=True).stdout
    got = dict(line.split(" ", 1) for line in out.splitlines())
    faults = [f"{k}: {got.get(k)} want {v}" for k, v in WANT.items() if got.get(k) != v]
    # python3: characters with a non-zero class, and with a canonical
    # decomposition, among those of 5.2 outside the Hangul syllables.
    old = assigned_by_5_2(ucd)
    combin = sum(1 for c in old if unicodedata.combining(chr(c)))
    canon = sum(1 for c in old if not 0xAC00 <= c <= 0xD7A3 and unicodedata.decomposition(chr(c))
                and not unicodedata.decomposition(chr(c)).startswith("<"))
    if f"({combin}, 38)" != got["combin"]:
        faults.append(f"python3 finds {combin} non-zero classes")
    if not got["canon"].startswith(f"({canon},"):
        faults.append(f"python3 finds {canon} canonical decompositions")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
