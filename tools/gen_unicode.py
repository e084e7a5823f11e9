#!/usr/bin/env python3
"""Generates the Unicode tables behind utf8::SWASHNEW from the Unicode
Character Database.

    gen_unicode.py UCD_DIR OUT_DIR      write OUT_DIR/<Dir>/<Name>.zm and Index.zm
    gen_unicode.py --check UCD_DIR OUT_DIR
                                        compare the written tables with python's
                                        unicodedata for code points whose age is
                                        at most the database's version

Each table file returns its list text: one line per range, "first\\tlast" in
hexadecimal for properties, "first\\tlast\\tvalue" (or "cp\\t\\tvalue") for
mappings.  Index.zm maps loosely matched property names to table files and
fills the special-casing hashes %utf8::ToSpecUpper, ToSpecTitle, ToSpecLower
and ToSpecFold (keys and values are UTF-8 byte strings).
"""

import os
import re
import sys

MAX_CP = 0x10FFFF
VERSION = (5, 2)


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def parse_range(text):
    if ".." in text:
        a, b = text.split("..")
        return int(a, 16), int(b, 16)
    v = int(text, 16)
    return v, v


def loose(name):
    return re.sub(r"[\s_\-]+", "", name).lower()


def ranges_of(cps):
    """Sorted disjoint (first, last) ranges of a set of code points."""
    out = []
    for cp in sorted(cps):
        if out and out[-1][1] == cp - 1:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return [tuple(r) for r in out]


class Ucd:
    def __init__(self, root):
        self.root = root
        self.gc = {}        # cp -> general category (assigned code points)
        self.upper, self.lower, self.title = {}, {}, {}
        self.read_unicode_data()
        self.props = {}     # binary property long name -> set of cps
        for fname in ("PropList.txt", "DerivedCoreProperties.txt"):
            for f in data_lines(self.path(fname)):
                a, b = parse_range(f[0])
                self.props.setdefault(f[1], set()).update(range(a, b + 1))
        self.scripts = self.enumerated("Scripts.txt")
        self.gcb = self.enumerated(os.path.join("auxiliary", "GraphemeBreakProperty.txt"))
        self.hst = self.enumerated("HangulSyllableType.txt")
        self.blocks = []
        for f in data_lines(self.path("Blocks.txt")):
            a, b = parse_range(f[0])
            self.blocks.append((f[1], a, b))
        self.fold_simple, self.fold_full = {}, {}
        for f in data_lines(self.path("CaseFolding.txt")):
            cp, status, mapping = int(f[0], 16), f[1], [int(x, 16) for x in f[2].split()]
            if status in ("C", "S"):
                self.fold_simple[cp] = mapping[0]
            if status in ("C", "F"):
                self.fold_full[cp] = mapping
        self.special = {"upper": {}, "title": {}, "lower": {}}
        for f in data_lines(self.path("SpecialCasing.txt")):
            if len(f) > 4 and f[4]:
                continue  # conditional mappings are not applied here
            cp = int(f[0], 16)
            for key, field in (("lower", 1), ("title", 2), ("upper", 3)):
                self.special[key][cp] = [int(x, 16) for x in f[field].split()]
        self.prop_aliases = {}   # long name -> [aliases]
        for f in data_lines(self.path("PropertyAliases.txt")):
            self.prop_aliases[f[1]] = [x for x in f if x]
        self.value_aliases = {}  # (prop short) -> {long value: [aliases]}
        for f in data_lines(self.path("PropertyValueAliases.txt")):
            names = [x for x in f[1:] if x and x != "n/a"]
            long_name = f[2]
            self.value_aliases.setdefault(f[0], {})[long_name] = names

    def path(self, name):
        return os.path.join(self.root, name)

    def read_unicode_data(self):
        first = None
        for line in open(self.path("UnicodeData.txt"), encoding="utf-8"):
            f = line.rstrip("\n").split(";")
            cp = int(f[0], 16)
            if f[1].endswith(", First>"):
                first = cp
                continue
            start = first if f[1].endswith(", Last>") else cp
            first = None
            for c in range(start, cp + 1):
                self.gc[c] = f[2]
            if f[12]:
                self.upper[cp] = int(f[12], 16)
            if f[13]:
                self.lower[cp] = int(f[13], 16)
            if f[14]:
                self.title[cp] = int(f[14], 16)
            elif f[12]:
                self.title[cp] = int(f[12], 16)

    def enumerated(self, fname):
        values = {}
        for f in data_lines(self.path(fname)):
            a, b = parse_range(f[0])
            values.setdefault(f[1], set()).update(range(a, b + 1))
        return values


# ---------------------------------------------------------------- tables
class Tables:
    def __init__(self):
        self.files = {}   # relative name -> list text
        self.names = {}   # loose name -> relative name (or "!name" for a complement)

    def add(self, rel, cps_or_ranges, names=(), mapping=False):
        if mapping:
            text = mapping_text(cps_or_ranges)
        else:
            rs = cps_or_ranges if isinstance(cps_or_ranges, list) else ranges_of(cps_or_ranges)
            text = "".join("%04X\n" % a if a == b else "%04X\t%04X\n" % (a, b) for a, b in rs)
        self.files[rel] = text
        for n in names:
            self.names.setdefault(n, rel)
        return rel

    def alias(self, name, target):
        self.names.setdefault(name, target)


def mapping_text(mapping):
    """Ranges of consecutive code points mapped to consecutive values."""
    lines, run = [], None
    for cp in sorted(mapping):
        v = mapping[cp]
        if run and cp == run[1] + 1 and v == run[2] + (cp - run[0]):
            run[1] = cp
            continue
        if run:
            lines.append(run)
        run = [cp, cp, v]
    if run:
        lines.append(run)
    return "".join("%04X\t\t%04X\n" % (a, v) if a == b else "%04X\t%04X\t%04X\n" % (a, b, v)
                   for a, b, v in lines)


def file_name(text):
    return re.sub(r"[^A-Za-z0-9]+", "_", text).strip("_")


def build(ucd):
    t = Tables()
    everything = set(range(MAX_CP + 1))
    assigned = set(ucd.gc)
    gc_sets = {}
    for cp, cat in ucd.gc.items():
        gc_sets.setdefault(cat, set()).add(cp)
    gc_sets["Cn"] = everything - assigned
    for major in "CLMNPSZ":
        gc_sets[major] = set().union(*(s for k, s in gc_sets.items() if len(k) == 2 and k[0] == major))
    gc_sets["LC"] = gc_sets.get("Lu", set()) | gc_sets.get("Ll", set()) | gc_sets.get("Lt", set())

    # General categories: bare names, gc=, category=, general_category=.
    for long_name, aliases in ucd.value_aliases["gc"].items():
        short = aliases[0]
        rel = t.add("Gc/" + short, gc_sets.get(short, set()))
        for a in aliases:
            t.alias(loose(a), rel)
            for p in ("gc", "generalcategory", "category"):
                t.alias(p + "=" + loose(a), rel)
    t.alias("l&", "Gc/LC")

    # Scripts (unlisted code points are Unknown).
    listed = set().union(*ucd.scripts.values())
    ucd.scripts["Unknown"] = everything - listed
    for long_name, aliases in ucd.value_aliases["sc"].items():
        rel = t.add("Sc/" + file_name(long_name), ucd.scripts.get(long_name, set()))
        for a in aliases:
            t.alias(loose(a), rel)
            for p in ("sc", "script"):
                t.alias(p + "=" + loose(a), rel)

    # Blocks: In<Name>, blk=, block=.
    for name, a, b in ucd.blocks:
        rel = t.add("Blk/" + file_name(name), [(a, b)])
        t.alias("in" + loose(name), rel)
        for p in ("blk", "block"):
            t.alias(p + "=" + loose(name), rel)

    # Binary properties, by long and short names; =Y / =N forms.
    for long_name, cps in sorted(ucd.props.items()):
        aliases = ucd.prop_aliases.get(long_name, [long_name])
        rel = t.add("Bin/" + file_name(long_name), cps)
        for a in aliases + [long_name]:
            t.alias(loose(a), rel)
            for yes in ("y", "yes", "t", "true"):
                t.alias(loose(a) + "=" + yes, rel)
            for no in ("n", "no", "f", "false"):
                t.alias(loose(a) + "=" + no, "!" + rel)

    # Grapheme cluster break and Hangul syllable type.
    listed = set().union(*ucd.gcb.values())
    ucd.gcb["Other"] = everything - listed
    for long_name, aliases in ucd.value_aliases["GCB"].items():
        rel = t.add("Gcb/" + file_name(long_name), ucd.gcb.get(long_name, set()))
        for a in aliases:
            for p in ("gcb", "graphemeclusterbreak"):
                t.alias(p + "=" + loose(a), rel)
    listed = set().union(*ucd.hst.values())
    for long_name, aliases in ucd.value_aliases["hst"].items():
        cps = everything - listed if long_name == "Not_Applicable" else ucd.hst.get(aliases[0], set())
        rel = t.add("Hst/" + file_name(long_name), cps)
        for a in aliases:
            for p in ("hst", "hangulsyllabletype"):
                t.alias(p + "=" + loose(a), rel)

    # The classes of the interpreter, the pattern compiler and the grapheme clusters.
    p = ucd.props
    white = p["White_Space"]
    word = p["Alphabetic"] | gc_sets["M"] | gc_sets["Nd"] | gc_sets["Pc"]
    graph = everything - white - gc_sets["Cc"] - gc_sets["Cs"] - gc_sets["Cn"]
    blank = gc_sets["Zs"] | {0x09}
    zarn = {
        "Word": word,
        "Alnum": p["Alphabetic"] | gc_sets["Nd"],
        "Alpha": p["Alphabetic"],
        "ASCII": set(range(0x80)),
        "SpaceZarn": white - {0x0B},
        "Space": white,
        "ZarnSpace": {0x09, 0x0A, 0x0C, 0x0D, 0x20},
        "ZarnWord": {c for c in range(0x80) if chr(c).isalnum() or c == 0x5F},
        "Digit": gc_sets["Nd"],
        "PosixDigit": set(range(0x30, 0x3A)),
        "Upper": p["Uppercase"],
        "Lower": p["Lowercase"],
        "Cntrl": gc_sets["Cc"],
        "Graph": graph,
        "Print": graph | gc_sets["Zs"],
        "Punct": gc_sets["P"],
        "XDigit": p["Hex_Digit"],
        "Blank": blank,
        "HorizSpace": blank,
        "VertSpace": {0x0A, 0x0B, 0x0C, 0x0D, 0x85, 0x2028, 0x2029},
        "Any": everything,
        "Assigned": assigned,
        "Unassigned": gc_sets["Cn"],
    }
    for name, cps in zarn.items():
        t.add("Zarn/" + name, cps, [loose(name)])
    t.alias("uppercase", t.names["uppercase"])  # the derived property (already named)
    t.add("Zarn/All", [(0, 0xFFFFFFFFFFFFFFFF)], ["all"])
    gcb = ucd.gcb
    t.add("Zarn/X_Begin", everything - gcb["CR"] - gcb["LF"] - gcb["Control"] - gcb["Extend"]
          - gcb["SpacingMark"], ["_x_begin"])
    t.add("Zarn/X_Extend", gcb["Extend"] | gcb["SpacingMark"], ["_x_extend"])
    t.add("Zarn/X_LV_LVT_V", gcb["LV"] | gcb["LVT"] | gcb["V"], ["_x_lv_lvt_v"])

    # Mappings.
    t.add("Map/Upper", ucd.upper, ["toupper"], mapping=True)
    t.add("Map/Title", ucd.title, ["totitle"], mapping=True)
    t.add("Map/Lower", ucd.lower, ["tolower"], mapping=True)
    t.add("Map/Fold", ucd.fold_simple, ["tofold"], mapping=True)
    return t


def utf8_bytes(cps):
    return "".join(chr(c) for c in cps).encode("utf-8")


def zarn_bytes(b):
    return '"' + "".join("\\x%02X" % x for x in b) + '"'


def special_hash(name, table, simple):
    """Entries whose full mapping is not the simple one."""
    lines = []
    for cp in sorted(table):
        full = table[cp]
        if len(full) == 1 and simple.get(cp, cp) == full[0]:
            continue
        value = bytes([full[0]]) if len(full) == 1 and full[0] < 0x100 else utf8_bytes(full)
        lines.append("    %s => %s,\n" % (zarn_bytes(utf8_bytes([cp])), zarn_bytes(value)))
    return "our %%%s = (\n%s);\n" % (name, "".join(lines))


HEADER = "# Generated by tools/gen_unicode.py from the Unicode Character Database 5.2.0.\n# Do not edit.\n"


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def write(ucd, t, out):
    for rel, text in t.files.items():
        write_if_changed(os.path.join(out, rel + ".zm"), HEADER + "return <<'END_OF_TABLE';\n" + text + "END_OF_TABLE\n")
    index = [HEADER, "package utf8;\n\n", "# Loosely matched property names: table file (\"!\" for its complement).\n",
             "our %PropertyFile = (\n"]
    for name in sorted(t.names):
        index.append("    '%s' => '%s',\n" % (name.replace("\\", "\\\\").replace("'", "\\'"), t.names[name]))
    index.append(");\n\n")
    index.append(special_hash("ToSpecUpper", ucd.special["upper"], ucd.upper))
    index.append(special_hash("ToSpecTitle", ucd.special["title"], ucd.title))
    index.append(special_hash("ToSpecLower", ucd.special["lower"], ucd.lower))
    index.append(special_hash("ToSpecFold", ucd.fold_full, ucd.fold_simple))
    index.append("\n1;\n")
    write_if_changed(os.path.join(out, "Index.zm"), "".join(index))


# ---------------------------------------------------------------- check
def read_table(out, rel):
    with open(os.path.join(out, rel + ".zm"), encoding="utf-8") as f:
        body = f.read().split("<<'END_OF_TABLE';\n", 1)[1].split("END_OF_TABLE\n", 1)[0]
    result = {}
    for line in body.splitlines():
        f = line.split("\t")
        a = int(f[0], 16)
        b = int(f[1], 16) if len(f) > 1 and f[1] else a
        v = int(f[2], 16) if len(f) > 2 else None
        for cp in range(a, min(b, MAX_CP) + 1):
            result[cp] = True if v is None else v + (cp - a)
    return result


# Code points of age 5.2 or older whose general category later versions of
# the standard changed (so python's newer database disagrees with 5.2 there).
CATEGORY_CHANGED_LATER = [
    (0x00A7, 0x00A7), (0x00AA, 0x00AA), (0x00B6, 0x00B6), (0x00BA, 0x00BA), (0x06DE, 0x06DE),
    (0x0CF1, 0x0CF2), (0x0F14, 0x0F14), (0x10D0, 0x10FA), (0x1360, 0x1360), (0x13A0, 0x13F4),
    (0x166D, 0x166D), (0x1734, 0x1734), (0x17B4, 0x17B5), (0x180E, 0x180E), (0x1885, 0x1886),
    (0x19B0, 0x19C0), (0x19C8, 0x19C9), (0x19DA, 0x19DA), (0x19DE, 0x19DF), (0x1A1B, 0x1A1B),
    (0x1CF2, 0x1CF2), (0x1D62, 0x1D6A), (0x2118, 0x2118), (0x2308, 0x230B), (0x2C7C, 0x2C7C),
    (0x302E, 0x302F), (0x3248, 0x324F), (0xA9BD, 0xA9BD), (0xFD3E, 0xFD3F), (0x10102, 0x10102),
]


def check(ucd, out):
    import unicodedata
    old = set()
    for f in data_lines(ucd.path("DerivedAge.txt")):
        if tuple(int(x) for x in f[1].split(".")) <= VERSION:
            a, b = parse_range(f[0])
            old.update(range(a, b + 1))
    old -= set(range(0xD800, 0xE000))
    failures = []

    def fail(what, cp, got, want):
        failures.append("%s U+%04X: tables %r, unicodedata %r" % (what, cp, got, want))

    cats = {}
    for cat in ("Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
                "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Co", "Cn"):
        for cp in read_table(out, "Gc/" + cat):
            cats[cp] = cat
    maps = {k: read_table(out, "Map/" + k) for k in ("Upper", "Lower", "Title", "Fold")}
    digit = read_table(out, "Zarn/Digit")
    spec = {"upper": ucd.special["upper"], "lower": ucd.special["lower"], "title": ucd.special["title"]}

    def full(kind, cp):
        if kind == "fold":
            if cp in ucd.fold_full:
                return ucd.fold_full[cp]
            return [maps["Fold"].get(cp, cp)]
        if cp in spec[kind]:
            return spec[kind][cp]
        return [maps[kind.capitalize()].get(cp, cp)]

    for cp in sorted(old):
        ch = chr(cp)
        want = unicodedata.category(ch)
        if not any(a <= cp <= b for a, b in CATEGORY_CHANGED_LATER):
            if cats.get(cp) != want:
                fail("category", cp, cats.get(cp), want)
            if (cp in digit) != (want == "Nd"):
                fail("digit", cp, cp in digit, want == "Nd")
        for kind, py in (("upper", ch.upper()), ("lower", ch.lower()), ("title", ch.title()[:len(ch.title())]),
                         ("fold", ch.casefold())):
            if any(ord(c) not in old for c in py):
                continue  # mapped to a character this database does not know
            if kind == "title" and len(ch.title()) != len(py):
                continue
            got = full(kind, cp)
            if got != [ord(c) for c in py]:
                fail(kind, cp, "".join(chr(c) for c in got), py)
    for f in failures[:40]:
        print(f, file=sys.stderr)
    if failures:
        print("%d differences" % len(failures), file=sys.stderr)
        return 1
    print("checked %d code points: tables agree with unicodedata" % len(old))
    return 0


def main(argv):
    checking = argv[1:2] == ["--check"]
    args = argv[2:] if checking else argv[1:]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    ucd = Ucd(args[0])
    if checking:
        return check(ucd, args[1])
    write(ucd, build(ucd), args[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
