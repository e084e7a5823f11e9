#!/usr/bin/env python3
"""Prints the rows of the python3-checked table in engine.zs: builds the same
fixture tree in a temporary directory and globs each pattern with python3's
glob module (whose classes and wildcards follow the same rules as the engine
with no flags), sorted byte-wise as the engine sorts."""
import glob
import os
import tempfile

FILES = ["a.c", "b.c", "B.c", "ab", "abc", "abd", "acd", ".hidden", ".h.c", "]", "[", "-",
         "a-b", "x!y", "dir/x.c", "dir/.dot.c", "dir/sub/y.c", "dir/sub/z.h", "other/x.c"]
PATTERNS = ["*", "*.c", "?.c", "??", "a*", "a?d", "[ab]*", "[!a]*", "[a-b]*", "[]]", "[[]",
            "[a-]*", "[!]", "[", "a[", ".*", "*/*.c", "*/*/*", "dir/*", "dir/.*", "dir/sub/?.?",
            "*/x.c", "x[!]]y", "***c", "a*b*", "[A-Z]*", "nothing*", "dir", "*/", "d*/s*/y.c"]


def main():
    with tempfile.TemporaryDirectory() as top:
        for name in FILES:
            path = os.path.join(top, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        os.chdir(top)
        for pattern in PATTERNS:
            found = sorted(glob.glob(pattern.encode()))
            names = " ".join(f.decode() for f in found)
            print(f"    ['{pattern}', '{names}'],")


if __name__ == "__main__":
    main()
