#!/usr/bin/env python3
"""Compiles character-set mapping files into encoding-table C++ source.

Each mapping file describes one encoding:
  name NAME            the canonical name (required, first)
  rep HEX              the replacement bytes (default 3F, "?")
  replen N             bytes of the replacement written (default: all)
  BYTES CODES [dir]    one mapping: BYTES in hex ("41", "8140"), CODES one or
                       more code points joined with "+" ("U+0041",
                       "U+05D4+U+05B7"); dir is "both" (default), "decode"
                       (bytes to text only), "encode" (text to bytes only) or
                       "fallback" (text to bytes, used only when approximating)
  LO-HI U+XXXX [dir]   single bytes LO..HI to the consecutive code points
                       from U+XXXX
  # ...                a comment
The output is one C++ file holding, for every encoding, its encode_table
record NAME_encoding (exported; "-" written "_"), the pages of its decoding
network (NAME_utf8...) and its encoding network (utf8_NAME...), and one
output-byte array shared by all tables of the file, in which equal runs are
stored once.  Page arrays and the output array stay private to the module.
A list <prefix>_tables of the records, in the order of the files given and
ending with a null pointer, is exported for the module's boot function.

Usage: gen_encode_tables.py --out FILE.cpp --prefix NAME [--array NAME]
                            [--expect-output-size N] MAPFILE...
The output file is rewritten only when its text changes.
"""
import argparse
import os
import sys


class MapError(Exception):
    pass


class Leaf:
    def __init__(self, out, fallback):
        self.out = out
        self.fallback = fallback


def utf8_of(cp):
    if cp < 0 or cp > 0x7FFFFFFF:
        raise MapError(f"code point {cp:#x} out of range")
    return chr(cp).encode("utf-8", "surrogatepass") if cp <= 0x10FFFF else _long_utf8(cp)


def _long_utf8(cp):
    # Forms beyond U+10FFFF, as the interpreter writes them.
    for n, lead in ((4, 0xF0), (5, 0xF8), (6, 0xFC)):
        if cp < 1 << (5 * n + 1):
            out = []
            for _ in range(n - 1):
                out.append(0x80 | (cp & 0x3F))
                cp >>= 6
            return bytes([lead | cp] + out[::-1])
    raise MapError("code point too large")


def parse_codes(text):
    cps = []
    for part in text.split("+U"):
        part = part.lstrip("U").lstrip("+")
        if not part:
            raise MapError(f"bad code point list {text!r}")
        cps.append(int(part, 16))
    return cps


class Encoding:
    def __init__(self, path):
        self.path = path
        self.name = None
        self.rep = b"?"
        self.replen = None
        self.decode = {}  # bytes -> Leaf (UTF-8 output)
        self.encode = {}  # UTF-8 bytes -> Leaf (encoding bytes)
        self.min_octets = None
        self.max_octets = None
        with open(path) as f:
            for number, line in enumerate(f, 1):
                try:
                    self._line(line)
                except (MapError, ValueError) as e:
                    raise MapError(f"{path}:{number}: {e}") from None
        if not self.name:
            raise MapError(f"{path}: no name line")

    def _line(self, line):
        line = line.split("#", 1)[0].strip()
        if not line:
            return
        fields = line.split()
        key = fields[0]
        if key == "name":
            self.name = fields[1]
            return
        if key == "rep":
            self.rep = bytes.fromhex(fields[1])
            return
        if key == "replen":
            self.replen = int(fields[1])
            return
        if self.name is None:
            raise MapError("mapping before the name line")
        direction = fields[2] if len(fields) > 2 else "both"
        if direction not in ("both", "decode", "encode", "fallback"):
            raise MapError(f"unknown direction {direction!r}")
        if "-" in key:
            lo, hi = (int(x, 16) for x in key.split("-"))
            (first,) = parse_codes(fields[1])
            if not 0 <= lo <= hi <= 0xFF:
                raise MapError(f"bad byte range {key}")
            for b in range(lo, hi + 1):
                self._add(bytes([b]), [first + b - lo], direction)
        else:
            self._add(bytes.fromhex(key), parse_codes(fields[1]), direction)

    def _add(self, seq, cps, direction):
        if not seq:
            raise MapError("empty byte sequence")
        text = b"".join(utf8_of(cp) for cp in cps)
        if len(text) > 255 or len(seq) > 127:
            raise MapError("mapping too long")
        n = len(seq)
        self.min_octets = n if self.min_octets is None else min(self.min_octets, n)
        self.max_octets = n if self.max_octets is None else max(self.max_octets, n)
        if direction in ("both", "decode"):
            if seq in self.decode:
                raise MapError(f"bytes {seq.hex()} mapped twice")
            self.decode[seq] = Leaf(text, False)
        if direction in ("both", "encode", "fallback"):
            if text in self.encode and not self.encode[text].fallback:
                if direction == "fallback":
                    return
                raise MapError(f"text {text.hex()} mapped twice")
            self.encode[text] = Leaf(seq, direction == "fallback")

    @property
    def cname(self):
        name = self.name.replace("-", "_")
        if not name.replace("_", "").isalnum():
            raise MapError(f"name {self.name!r} is no identifier")
        return name


def build_trie(mapping):
    root = {}
    for seq, leaf in mapping.items():
        node = root
        for b in seq[:-1]:
            child = node.setdefault(b, {})
            if isinstance(child, Leaf):
                raise MapError(f"sequence {seq.hex()} extends a complete character")
            node = child
        if seq[-1] in node:
            raise MapError(f"sequence {seq.hex()} is a prefix of another")
        node[seq[-1]] = leaf
    return root


def height(node):
    """Bytes still needed below a node; all paths must agree."""
    heights = {1 if isinstance(c, Leaf) else 1 + height(c) for c in node.values()}
    if len(heights) != 1:
        raise MapError("characters of different lengths share a prefix")
    return heights.pop()


class Page:
    def __init__(self, name):
        self.name = name
        self.entries = []  # (min, max, out_run or None, next Page or None, out_length, in_length)


class Network:
    """Turns one trie into deduplicated pages."""

    def __init__(self, base_name, trie, runs):
        self.pages = []
        self.by_key = {}
        self.runs = runs
        self.first = Page(base_name)
        self.pages.append(self.first)
        self._fill(self.first, trie, base_name)

    def _child(self, node, name):
        page = Page(name)
        self._fill(page, node, name)
        key = self._key(page)
        if key in self.by_key:
            return self.by_key[key]
        self.by_key[key] = page
        self.pages.append(page)
        return page

    @staticmethod
    def _key(page):
        return tuple((lo, hi, run, id(nxt) if nxt else None, ol, il)
                     for lo, hi, run, nxt, ol, il in page.entries)

    def _fill(self, page, node, name):
        slots = []
        for b in range(256):
            child = node.get(b)
            if child is None:
                slots.append(None)
            elif isinstance(child, Leaf):
                slots.append(("leaf", len(child.out), 0x80 if child.fallback else 0, child.out))
            else:
                sub = self._child(child, f"{name}_{b:02x}")
                slots.append(("prefix", sub, 1 + height(child)))
        b = 0
        while b < 256:
            slot = slots[b]
            if slot is None:
                b += 1
                continue
            lo = b
            if slot[0] == "leaf":
                outs = [slot[3]]
                while b + 1 < 256 and slots[b + 1] and slots[b + 1][0] == "leaf" and \
                        slots[b + 1][1:3] == slot[1:3]:
                    b += 1
                    outs.append(slots[b][3])
                run = b"".join(outs) if slot[1] else None
                if run:
                    self.runs.add(run)
                page.entries.append((lo, b, run, self.first, slot[1], 1 | slot[2]))
            else:
                while b + 1 < 256 and slots[b + 1] and slots[b + 1][0] == "prefix" and \
                        slots[b + 1][1] is slot[1] and slots[b + 1][2] == slot[2]:
                    b += 1
                page.entries.append((lo, b, None, slot[1], 0, slot[2]))
            b += 1
        if not page.entries or page.entries[-1][1] != 0xFF:
            start = page.entries[-1][1] + 1 if page.entries else 0
            page.entries.append((start, 0xFF, None, None, 0, 0))


def pack_runs(runs):
    """One byte array holding every run; longest runs first, equal runs once."""
    array = bytearray()
    offsets = {}
    for run in sorted(runs, key=lambda r: (-len(r), r)):
        at = array.find(run)
        if at < 0:
            at = len(array)
            array += run
        offsets[run] = at
    return bytes(array), offsets


def emit(encodings, prefix, array_name, expect_size):
    runs = set()
    nets = []
    for enc in encodings:
        dec = Network(f"{enc.cname}_utf8", build_trie(enc.decode), runs)
        encn = Network(f"utf8_{enc.cname}", build_trie(enc.encode), runs)
        nets.append((enc, dec, encn))
    array, offsets = pack_runs(runs)
    if expect_size is not None and len(array) != expect_size:
        raise MapError(f"output array holds {len(array)} bytes, expected {expect_size}")
    out = ["// Generated by tools/gen_encode_tables.py from the mapping files of the",
           "// module; edit those, not this file.",
           '#include "encode.h"', "",
           "#define ENC_HIDDEN __attribute__((visibility(\"hidden\")))", "",
           "extern \"C\" {", ""]
    out.append(f"ENC_HIDDEN extern const U8 {array_name}[{max(len(array), 1)}];")
    for _, dec, encn in nets:
        for page in dec.pages + encn.pages:
            out.append(f"ENC_HIDDEN extern const encode_page {page.name}[{len(page.entries)}];")
    out.append("")
    out.append(f"const U8 {array_name}[{max(len(array), 1)}] = {{")
    for i in range(0, max(len(array), 1), 16):
        chunk = array[i:i + 16] or b"\0"
        out.append("    " + ", ".join(f"0x{c:02x}" for c in chunk) + ",")
    out.append("};")
    out.append("")
    for enc, dec, encn in nets:
        for page in dec.pages + encn.pages:
            out.append(f"const encode_page {page.name}[{len(page.entries)}] = {{")
            for lo, hi, run, nxt, ol, il in page.entries:
                base = f"{array_name} + {offsets[run]}" if run else "nullptr"
                nxt_name = nxt.name if nxt else "nullptr"
                out.append(f"    {{{base}, {nxt_name}, 0x{lo:02x}, 0x{hi:02x}, {ol}, 0x{il:02x}}},")
            out.append("};")
        rep_len = enc.replen if enc.replen is not None else len(enc.rep)
        rep = "".join(f"\\x{c:02x}" for c in enc.rep)
        lo = enc.min_octets or 1
        hi = enc.max_octets or 1
        out.append(f"extern const encode_table {enc.cname}_encoding = {{{dec.first.name}, {encn.first.name}, "
                   f"reinterpret_cast<const U8*>(\"{rep}\"), {rep_len}, {lo}, {hi}, "
                   f"{{\"{enc.name}\", nullptr}}}};")
        out.append("")
    out.append(f"extern const encode_table* const {prefix}_tables[] = {{")
    for enc, _, _ in nets:
        out.append(f"    &{enc.cname}_encoding,")
    out.append("    nullptr,")
    out.append("};")
    out.append("")
    out.append("}  // extern \"C\"")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--array", default="enctable")
    ap.add_argument("--expect-output-size", type=int)
    ap.add_argument("maps", nargs="+")
    opts = ap.parse_args()
    try:
        text = emit([Encoding(p) for p in opts.maps], opts.prefix, opts.array, opts.expect_output_size)
    except MapError as e:
        print(f"gen_encode_tables.py: {e}", file=sys.stderr)
        return 1
    old = None
    if os.path.exists(opts.out):
        with open(opts.out) as f:
            old = f.read()
    if old != text:
        os.makedirs(os.path.dirname(os.path.abspath(opts.out)), exist_ok=True)
        with open(opts.out, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
