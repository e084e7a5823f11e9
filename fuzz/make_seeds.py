#!/usr/bin/env python3
"""Writes the seed corpora fuzz/seeds/<target>/ from the tests' own cases:
patterns and subjects from the matcher's unit tables and code blocks that
enter the matcher again, sprintf formats and pack templates quoted in the
tests, and small script tests for compiling."""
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


# Patterns with code blocks (second flags byte 1) that match inside the
# block, die, try to leave it or change the subject ($_ is the subject while
# the blocks run): (flags, pattern, subject, second flags, replacement).
CODE_BLOCK_CASES = [
    (0, rb'(a)(?{"x"=~m{x}})(b)', b"ab", 1, b""),
    (64, rb'(a)(??{"x"=~m{(x)};""})(b)', b"ab", 1, b""),
    (128, rb'(a)(?(?{"x"=~m{(x)}})|z)(b)', b"ab", 1, b""),
    (0, rb'(a)(?{my $t="xyz";$t=~s{(y)}{}})(b)', b"abab", 7, b""),
    (0, rb'(a)(?{my @f=split m{(,)},"p,q"})(b)', b"ab", 1, b""),
    (0, rb'(a)(??{qr{(b)(?{"b"=~m{(b)}})}})', b"ab", 1, b""),
    (0, rb'(b)(?{die})', b"abc", 1, b""),
    (64, rb'(?{$_="z"x100})abc', b"abcabc", 7, b"-"),
    (128, rb'(?{$_=""}),', b"a,b,c", 1, b""),
    (0, rb'(?{last})a', b"a", 1, b""),
    (0, rb'(?{next})a', b"a", 1, b""),
    (0, rb'(?{return 1})a', b"a", 1, b""),
    (0, rb'^(?:a(?{local $c=$c+1}))*b(?{$d=$c})', b"aaab", 1, b""),
]


def pattern_seeds():
    blobs = []
    for path in ("t/unit/regexec_test.cpp", "t/unit/pattern_test.cpp"):
        rows = re.findall(r'^\s*\{("(?:[^"\\]|\\.)*"),\s*("(?:[^"\\]|\\.)*")', read(path), re.M)
        for i, row in enumerate(rows):
            pat, subj = (c_strings(x)[0] for x in row)
            flags = (0, 4 | 8, 2 | 1, 64 | 128)[i % 4]
            blobs.append(bytes([flags]) + pat + b"\0" + subj)
            # s/// and s///g with an empty or a one-byte replacement, which
            # a longer match takes in place
            if i % 4 == 1:
                blobs.append(bytes([flags]) + pat + b"\0" + subj + b"\0\x06" + (b"-" if i % 8 == 5 else b""))
    for flags, pat, subj, more, repl in CODE_BLOCK_CASES:
        blobs.append(bytes([flags]) + pat + b"\0" + subj + b"\0" + bytes([more]) + repl)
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
