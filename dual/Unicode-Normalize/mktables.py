#!/usr/bin/env python3
"""Writes the character data of Unicode::Normalize as C++ tables, from the
Unicode Character Database (UnicodeData.txt, CompositionExclusions.txt).

Four three-level tables, indexed plane / row / cell by a code point:
  UNF_combin   canonical combining class (one byte)
  UNF_canon    full canonical decomposition, UTF-8, NUL-terminated
  UNF_compat   full compatibility decomposition, UTF-8, NUL-terminated
  UNF_compos   composition list: (second character, composite) pairs of the
               canonical two-character mappings, ended by (0, 0)
Only planes and rows holding data get tables.  Hangul syllables are left to
arithmetic.  A decomposition equal in both tables is stored once.

Usage: mktables.py UCD_DIR OUT.h            write the tables
       mktables.py --check UCD_DIR FILE.h   fail unless FILE.h is current
       mktables.py --stats UCD_DIR          print the table figures
"""
import os
import sys

HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3


def read_ucd(ucd):
    combin, canon1, compat1 = {}, {}, {}
    first = None
    with open(os.path.join(ucd, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 6:
                continue
            cp = int(fields[0], 16)
            if fields[1].endswith(", First>"):
                first = cp
                continue
            codes = range(first, cp + 1) if fields[1].endswith(", Last>") else (cp,)
            first = None
            for c in codes:
                if int(fields[3]):
                    combin[c] = int(fields[3])
                mapping = fields[5]
                if not mapping or HANGUL_FIRST <= c <= HANGUL_LAST:
                    continue
                if mapping.startswith("<"):
                    compat1[c] = [int(x, 16) for x in mapping.split(">", 1)[1].split()]
                else:
                    canon1[c] = [int(x, 16) for x in mapping.split()]
    exclusions = set()
    with open(os.path.join(ucd, "CompositionExclusions.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                exclusions.add(int(line, 16))
    return combin, canon1, compat1, exclusions


def full_decomposition(cp, combin, mappings):
    def expand(c):
        for m in mappings:
            if c in m:
                return [x for d in m[c] for x in expand(d)]
        return [c]
    chars = expand(cp)
    # Canonical order: a stable sort of each run of non-starters by class.
    out, run = [], []
    for c in chars + [None]:
        if c is not None and combin.get(c, 0):
            run.append(c)
            continue
        out += sorted(run, key=lambda x: combin[x])
        run = []
        if c is not None:
            out.append(c)
    return out


def utf8(chars):
    return "".join(chr(c) for c in chars).encode("utf-8")


class Data:
    def __init__(self, ucd):
        combin, canon1, compat1, exclusions = read_ucd(ucd)
        self.combin = combin
        self.exclusions = exclusions
        self.canon = {c: utf8(full_decomposition(c, combin, [canon1])) for c in canon1}
        both = dict(canon1)
        both.update(compat1)
        self.compat = {c: utf8(full_decomposition(c, combin, [canon1, compat1])) for c in both}
        self.compos = {}
        for c, m in canon1.items():
            if len(m) == 2 and combin.get(m[0], 0) == 0:
                self.compos.setdefault(m[0], []).append((m[1], c))
        for pairs in self.compos.values():
            pairs.sort()
        self.singletons = sorted(c for c, m in canon1.items() if len(m) == 1)
        self.nonstarters = sorted(c for c, m in canon1.items()
                                  if len(m) > 1 and combin.get(m[0], 0))
        self.comp2nd = sorted({second for pairs in self.compos.values()
                               for second, composite in pairs if composite not in exclusions})


def rows_of(keys):
    return sorted({c >> 8 for c in keys})


def c_string(data):
    return '"' + "".join(f"\\x{b:02x}" for b in data) + '"'


def three_levels(out, name, cell_type, keys, cell_text):
    rows = rows_of(keys)
    planes = sorted({r >> 8 for r in rows})
    for r in rows:
        cells = [cell_text((r << 8) | i) for i in range(256)]
        out.append(f"const {cell_type} {name}_{r >> 8:02x}_{r & 0xff:02x}[256] = {{")
        for i in range(0, 256, 8):
            out.append("    " + ", ".join(cells[i:i + 8]) + ",")
        out.append("};")
    for p in planes:
        entries = [f"{name}_{p:02x}_{i:02x}" if (p << 8) | i in rows else "nullptr" for i in range(256)]
        out.append(f"const {cell_type}* const {name}_{p:02x}[256] = {{")
        for i in range(0, 256, 4):
            out.append("    " + ", ".join(entries[i:i + 4]) + ",")
        out.append("};")
    tops = [f"{name}_{p:02x}" if p in planes else "nullptr" for p in range(17)]
    out.append(f"const {cell_type}* const* const {name}[17] = {{")
    out.append("    " + ", ".join(tops) + ",")
    out.append("};")
    out.append("")


def emit(data):
    out = ["// Generated by dual/Unicode-Normalize/mktables.py from the Unicode",
           "// Character Database 5.2.0; edit the generator, not this file.",
           "// Included once, by Normalize.cpp, inside its anonymous namespace.", ""]
    # Decomposition texts, each stored once.
    texts = {}
    for t in sorted(set(data.canon.values()) | set(data.compat.values())):
        texts[t] = f"UNF_text_{len(texts)}"
        out.append(f"const char {texts[t]}[] = {c_string(t)};")
    out.append("")
    three_levels(out, "UNF_combin", "U8", data.combin, lambda c: str(data.combin.get(c, 0)))
    three_levels(out, "UNF_canon", "char* const", data.canon,
                 lambda c: texts[data.canon[c]] if c in data.canon else "nullptr")
    three_levels(out, "UNF_compat", "char* const", data.compat,
                 lambda c: texts[data.compat[c]] if c in data.compat else "nullptr")
    for first, pairs in sorted(data.compos.items()):
        out.append(f"const UNF_complist UNF_complist_{first:06x}[] = {{")
        for second, composite in pairs:
            out.append(f"    {{0x{second:x}, 0x{composite:x}}},")
        out.append("    {0, 0},")
        out.append("};")
    out.append("")
    three_levels(out, "UNF_compos", "UNF_complist* const", data.compos,
                 lambda c: f"UNF_complist_{c:06x}" if c in data.compos else "nullptr")
    hangul_vt = list(range(0x1161, 0x1176)) + list(range(0x11A8, 0x11C3))
    predicate(out, "isExclusion", data.exclusions)
    predicate(out, "isSingleton", data.singletons)
    predicate(out, "isNonStDecomp", data.nonstarters)
    predicate(out, "isComp2nd", set(data.comp2nd) | set(hangul_vt))
    return "\n".join(out) + "\n"


def predicate(out, name, codes):
    """A membership test written as comparisons over runs of code points."""
    runs = []
    for c in sorted(codes):
        if runs and runs[-1][1] + 1 == c:
            runs[-1][1] = c
        else:
            runs.append([c, c])
    tests = [f"uv == 0x{lo:X}" if lo == hi else f"(uv >= 0x{lo:X} && uv <= 0x{hi:X})"
             for lo, hi in runs]
    out.append(f"bool {name}(uint64_t uv) {{")
    out.append("    return " + ("\n        || ".join(tests)) + ";")
    out.append("}")
    out.append("")


def stats(data):
    def rows(keys):
        return len(rows_of(keys))
    same = sum(1 for c in data.canon if data.compat.get(c) == data.canon[c])
    return {
        "combin": (len(data.combin), rows(data.combin)),
        "canon": (len(data.canon), rows(data.canon)),
        "compat": (len(data.compat), rows(data.compat)),
        "compos": (len(data.compos), sum(len(p) for p in data.compos.values()), rows(data.compos)),
        "longest_list": max(len(p) for p in data.compos.values()),
        "longest_canon": max(len(t.decode()) for t in data.canon.values()),
        "longest_canon_bytes": max(len(t) for t in data.canon.values()),
        "longest_compat": max(len(t.decode()) for t in data.compat.values()),
        "longest_compat_bytes": max(len(t) for t in data.compat.values()),
        "shared_texts": same,
        "exclusions": (len(data.exclusions), min(data.exclusions), max(data.exclusions)),
        "singletons": len(data.singletons),
        "nonstarters": data.nonstarters,
        "comp2nd": data.comp2nd,
    }


def main(argv):
    if len(argv) == 3 and argv[0] == "--check":
        with open(argv[2]) as f:
            current = f.read()
        if current != emit(Data(argv[1])):
            print(f"{argv[2]} is out of date; run mktables.py {argv[1]} {argv[2]}", file=sys.stderr)
            return 1
        return 0
    if len(argv) == 2 and argv[0] == "--stats":
        for key, value in stats(Data(argv[1])).items():
            print(key, value)
        return 0
    if len(argv) == 2:
        text = emit(Data(argv[0]))
        old = None
        if os.path.exists(argv[1]):
            with open(argv[1]) as f:
                old = f.read()
        if old != text:
            os.makedirs(os.path.dirname(os.path.abspath(argv[1])), exist_ok=True)
            with open(argv[1], "w") as f:
                f.write(text)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
