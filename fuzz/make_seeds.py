#!/usr/bin/env python3
"""Writes the seed corpora fuzz/seeds/<target>/ from the tests' own cases:
patterns and subjects from the matcher's unit tables, sprintf formats and
pack templates quoted in the tests, and small script tests for compiling."""
import ast
import hashlib
import os
import re
import shutil

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEEDS = os.path.join(TOP, "fuzz", "seeds")


def c_strings(text):
    """The C++ string literals of text, decoded."""
    out = []
    for m in re.finditer(r'"((?:[^"\\\n]|\\.)*)"', text):
        try:
            out.append(ast.literal_eval('b"' + m.group(1) + '"'))
        except (ValueError, SyntaxError):
            pass
    return out


def write(target, blobs):
    d = os.path.join(SEEDS, target)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for b in dict.fromkeys(blobs):
        name = hashlib.sha1(b).hexdigest()[:16]
        with open(os.path.join(d, name), "wb") as f:
            f.write(b)


def read(path):
    with open(os.path.join(TOP, path), "rb") as f:
        return f.read().decode("latin-1")


def pattern_seeds():
    blobs = []
    for path in ("t/unit/regexec_test.cpp", "t/unit/pattern_test.cpp"):
        rows = re.findall(r'^\s*\{("(?:[^"\\]|\\.)*"),\s*("(?:[^"\\]|\\.)*")', read(path), re.M)
        for i, row in enumerate(rows):
            pat, subj = (c_strings(x)[0] for x in row)
            flags = (0, 4 | 8, 2 | 1, 64 | 128)[i % 4]
            blobs.append(bytes([flags]) + pat + b"\0" + subj)
    return blobs


def sprintf_seeds():
    blobs = []
    text = read("t/format/sprintf.zs") + read("t/unit/format_test.cpp")
    for fmt in re.findall(r"""["']([^"'\n]*%[^"'\n]*)["']""", text):
        f = fmt.encode("latin-1")
        blobs += [f + b"\0#3.25\0abc\0#-7", f + b"\0@\xc3\xa9t\xc3\xa9\0#255"]
    return blobs[:200]


def pack_seeds():
    blobs = []
    text = read("t/pack/pack.zs") + read("t/unit/sortpack_test.cpp")
    for tmpl in re.findall(r"""(?:un)?pack\(\s*["']([^"'\n]{1,40})["']""", text):
        t = tmpl.encode("latin-1")
        blobs += [t + b"\0" + b"1,2,abc,-3,4.5", t + b"\0" + bytes(range(0, 256, 7))]
    return blobs


def compile_seeds():
    blobs = []
    for area in ("lang", "control", "scope", "blocks", "format", "pack", "specialvars"):
        d = os.path.join(TOP, "t", area)
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            p = os.path.join(d, name)
            if name.endswith(".zs") and os.path.getsize(p) <= 4096:
                with open(p, "rb") as f:
                    blobs.append(f.read())
    return blobs


if __name__ == "__main__":
    write("pattern", pattern_seeds())
    write("sprintf", sprintf_seeds())
    write("pack", pack_seeds())
    write("compile", compile_seeds())
    for t in ("pattern", "sprintf", "pack", "compile"):
        print(t, len(os.listdir(os.path.join(SEEDS, t))))
