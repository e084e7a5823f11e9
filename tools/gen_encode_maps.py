#!/usr/bin/env python3
"""Writes the mapping files of the encoding-table modules from the converters
of this machine, for tools/gen_encode_tables.py to compile.

Every table is read, byte sequence by byte sequence, from one converter:
  py NAME        python3's codec NAME
  iconv NAME     the C library's iconv (through ctypes), charset NAME
  uconv NAME     ICU's uconv program, converter NAME
  charmap FILE   a charmap of /usr/share/i18n/charmaps (FILE.gz)
  halves A B     single bytes 0x00-0x7F from source A, 0x80-0xFF from
                 source B (each "kind:name")
  raw94 SRC      a bare 94x94 set: the two-byte (or, with a prefix byte, the
                 three-byte) codes of an EUC codec with 0x80 taken off each
                 byte of the pair
  rows A B LO-HI source A, and for the two-byte codes LO to HI (hex) that A
                 leaves unmapped, source B (each "kind:name"); A's encoder
                 is preferred, B's serves the characters only B maps
A table whose converter is missing is left out and named on stderr; no table
is ever written by hand.

Usage: gen_encode_maps.py --module NAME --outdir DIR [--list FILE]
       gen_encode_maps.py --show-sources
--list receives the written mapping files, one per line, in registration
order.  Files are rewritten only when their text changes.
"""
import argparse
import codecs
import ctypes
import ctypes.util
import gzip
import os
import re
import shutil
import subprocess
import sys

CHARMAP_DIR = "/usr/share/i18n/charmaps"

# Tables by module, in registration order: (name, kind, source, options).
# options: rep (replacement bytes, hex), replen, leads (multi-byte lead
# bytes to probe), three (prefix byte -> range of the two bytes after it).
MODULES = {
    "Byte": ("2.04", [
        ("AdobeStandardEncoding", "uconv", "Adobe-Standard-Encoding", {}),
        ("MacArabic", "py", "mac_arabic", {}),
        ("MacCentralEurRoman", "py", "mac_latin2", {}),
        ("MacCroatian", "py", "mac_croatian", {}),
        ("MacCyrillic", "py", "mac_cyrillic", {}),
        ("MacFarsi", "py", "mac_farsi", {}),
        ("MacGreek", "py", "mac_greek", {}),
        ("MacHebrew", None, None, {}),
        ("MacIcelandic", "py", "mac_iceland", {}),
        ("MacRoman", "py", "mac_roman", {}),
        ("MacRomanian", "py", "mac_romanian", {}),
        ("MacRumanian", None, None, {}),
        ("MacSami", "iconv", "MAC-SAMI", {}),
        ("MacThai", None, None, {}),
        ("MacTurkish", "py", "mac_turkish", {}),
        ("MacUkrainian", "iconv", "MAC-UK", {}),
    ] + [(f"cp{n}", "py", f"cp{n}", {"rep": "6F"} if n == 424 else {})
         for n in (1006, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 424, 437, 737,
                   775, 850, 852, 855, 856, 857, 858, 860, 861, 862, 863, 864, 865, 866, 869,
                   874)] + [
        ("hp-roman8", "py", "hp_roman8", {}),
    ] + [(f"iso-8859-{n}", "py", f"iso8859_{n}", {}) for n in (2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16)] + [
        ("koi8-f", None, None, {}),
        ("koi8-r", "py", "koi8_r", {}),
        ("koi8-u", "py", "koi8_u", {}),
        ("nextstep", "charmap", "NEXTSTEP", {}),
        ("viscii", "iconv", "VISCII", {}),
    ]),
    "JP": ("2.04", [
        # The Roman half from the charmap, the katakana half (which the
        # charmap gives as full-width letters) from shift_jis's single bytes.
        ("jis0201-raw", "halves", "charmap:JIS_X0201 py:shift_jis", {}),
        # Two bytes of replacement: every character of these sets takes two.
        ("jis0208-raw", "raw94", "euc_jp", {"rep": "2029"}),
        ("euc-jp", "py", "euc_jp", {"leads": (0x8E, 0xFE), "three": {0x8F: (0xA1, 0xFE)}}),
        ("cp932", "py", "cp932", {"leads": (0x81, 0xFC)}),
        ("jis0212-raw", "raw94", "euc_jp:8F", {"rep": "2244"}),
        ("shiftjis", "py", "shift_jis", {"leads": (0x81, 0xFC)}),
        ("MacJapanese", None, None, {}),
    ]),
    "EBCDIC": ("2.02", [
        ("cp1026", "py", "cp1026", {"rep": "6F"}),
        ("cp1047", "iconv", "IBM1047", {"rep": "6F"}),
        ("cp37", "py", "cp037", {"rep": "6F"}),
        ("cp500", "py", "cp500", {"rep": "6F"}),
        ("cp875", "py", "cp875", {"rep": "6F"}),
        ("posix-bc", None, None, {}),
    ]),
    "Symbol": ("2.02", [
        ("AdobeSymbol", None, None, {}),
        ("AdobeZdingbat", None, None, {}),
        ("MacDingbats", None, None, {}),
        ("MacSymbol", None, None, {}),
        ("dingbats", None, None, {}),
        ("symbol", None, None, {}),
    ]),
    "CN": ("2.03", [
        ("gb12345-raw", None, None, {}),
        ("euc-cn", "py", "gb2312", {"leads": (0xA1, 0xFE)}),
        ("cp936", "py", "cp936", {"leads": (0x81, 0xFE)}),
        ("iso-ir-165", None, None, {}),
        ("MacChineseSimp", None, None, {}),
        ("gb2312-raw", "raw94", "gb2312", {"rep": "223F"}),
    ]),
    "KR": ("2.03", [
        ("MacKorean", None, None, {}),
        ("ksc5601-raw", "raw94", "euc_kr", {"rep": "223F"}),
        ("johab", "py", "johab", {"leads": (0x84, 0xFE)}),
        ("euc-kr", "py", "euc_kr", {"leads": (0xA1, 0xFE)}),
        ("cp949", "py", "cp949", {"leads": (0x81, 0xFE)}),
    ]),
    "TW": ("2.03", [
        ("big5-hkscs", "py", "big5hkscs", {"leads": (0x81, 0xFE)}),
        ("MacChineseTrad", None, None, {}),
        ("cp950", "py", "cp950", {"leads": (0x81, 0xFE)}),
        # python3's big5 lacks the ETEN extension rows F9D6-F9FE, which its
        # cp950 (like the C library's BIG5) has.
        ("big5-eten", "rows", "py:big5 py:cp950 F9D6-F9FE", {"leads": (0x81, 0xFE)}),
    ]),
}


class Unavailable(Exception):
    pass


# ---------------------------------------------------------------- converters

class IconvDecoder:
    """bytes -> str through the C library's iconv; None when not mapped."""

    def __init__(self, charset):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.libc = libc
        libc.iconv_open.restype = ctypes.c_void_p
        libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        libc.iconv.restype = ctypes.c_size_t
        libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                               ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                               ctypes.POINTER(ctypes.c_size_t)]
        handle = libc.iconv_open(b"UTF-32LE", charset.encode())
        if handle in (None, ctypes.c_void_p(-1).value):
            raise Unavailable(f"iconv has no {charset}")
        self.handle = handle

    def __call__(self, seq):
        self.libc.iconv(self.handle, None, None, None, None)
        inbuf = ctypes.create_string_buffer(seq, len(seq))
        outbuf = ctypes.create_string_buffer(64)
        inp = ctypes.c_char_p(ctypes.addressof(inbuf))
        outp = ctypes.c_char_p(ctypes.addressof(outbuf))
        inleft = ctypes.c_size_t(len(seq))
        outleft = ctypes.c_size_t(64)
        r = self.libc.iconv(self.handle, ctypes.byref(inp), ctypes.byref(inleft),
                            ctypes.byref(outp), ctypes.byref(outleft))
        if r == ctypes.c_size_t(-1).value or inleft.value:
            return None
        return outbuf.raw[:64 - outleft.value].decode("utf-32-le")


def python_decoder(name):
    try:
        codecs.lookup(name)
    except LookupError:
        raise Unavailable(f"python3 has no codec {name}") from None

    def decode(seq):
        try:
            return seq.decode(name)
        except UnicodeDecodeError:
            return None
    return decode


def uconv_decoder(name):
    if not shutil.which("uconv"):
        raise Unavailable("uconv is not installed")

    def decode(seq):
        r = subprocess.run(["uconv", "-f", name, "-t", "UTF-32LE", "--from-callback", "stop"],
                           input=seq, capture_output=True)
        if r.returncode != 0 or not r.stdout:
            return None
        return r.stdout.decode("utf-32-le")
    decode(b"A")
    return decode


def read_charmap(name):
    """The single-byte mappings of a charmap: bytes -> str."""
    path = os.path.join(CHARMAP_DIR, name + ".gz")
    if not os.path.exists(path):
        raise Unavailable(f"no charmap {path}")
    mapping = {}
    in_map = False
    with gzip.open(path, "rt", encoding="ascii", errors="replace") as f:
        for line in f:
            if line.startswith("CHARMAP"):
                in_map = True
                continue
            if line.startswith("END CHARMAP"):
                break
            if not in_map:
                continue
            m = re.match(r"<U([0-9A-Fa-f]{4,8})>\s+((?:/x[0-9A-Fa-f]{2})+)", line)
            if m:
                seq = bytes(int(x, 16) for x in m.group(2).split("/x")[1:])
                mapping.setdefault(seq, chr(int(m.group(1), 16)))
    return mapping


def decoder_for(kind, source):
    if kind == "py":
        return python_decoder(source)
    if kind == "iconv":
        return IconvDecoder(source)
    if kind == "uconv":
        return uconv_decoder(source)
    if kind == "charmap":
        mapping = read_charmap(source)
        return mapping.get
    if kind == "halves":
        low, high = (decoder_for(*half.split(":", 1)) for half in source.split())

        def decode(seq):
            if len(seq) != 1:
                return None
            return low(seq) if seq[0] < 0x80 else high(seq)
        return decode
    if kind == "rows":
        (base, extra), (lo, hi) = rows_sources(source)
        base, extra = decoder_for(*base), decoder_for(*extra)

        def decode(seq):
            text = base(seq)
            if text is None and in_rows(seq, lo, hi):
                text = extra(seq)
            return text
        return decode
    raise Unavailable(f"unknown source kind {kind}")


def rows_sources(source):
    """The two (kind, name) sources and the code range of a "rows" source."""
    base, extra, rows = source.split()
    lo, hi = (int(code, 16) for code in rows.split("-"))
    return (tuple(base.split(":", 1)), tuple(extra.split(":", 1))), (lo, hi)


def in_rows(seq, lo, hi):
    return len(seq) == 2 and lo <= int.from_bytes(seq, "big") <= hi


def encoder_for(kind, source):
    """str -> bytes by the same converter, None when it has no encoder here."""
    if kind == "py":
        def encode(text):
            try:
                return text.encode(source)
            except UnicodeEncodeError:
                return None
        return encode
    if kind == "rows":
        (base, extra), (lo, hi) = rows_sources(source)
        base, extra = encoder_for(*base), encoder_for(*extra)
        if base is None or extra is None:
            return None

        def encode(text):
            seq = base(text)
            if seq is None:
                seq = extra(text)
                if seq is not None and not in_rows(seq, lo, hi):
                    seq = None
            return seq
        return encode
    return None


# ---------------------------------------------------------------- tables

def single_bytes(decode):
    return {bytes([b]): decode(bytes([b])) for b in range(256)}


def table_mappings(kind, source, opts):
    """bytes -> str of every byte sequence the converter maps."""
    if kind == "raw94":
        base, _, prefix = source.partition(":")
        decode = python_decoder(base)
        lead = bytes.fromhex(prefix) if prefix else b""
        found = {}
        for row in range(0x21, 0x7F):
            for cell in range(0x21, 0x7F):
                text = decode(lead + bytes([row | 0x80, cell | 0x80]))
                if text is not None and len(text) == 1:
                    found[bytes([row, cell])] = text
        return found
    decode = decoder_for(kind, source)
    found = {seq: text for seq, text in single_bytes(decode).items() if text is not None}
    if "leads" in opts:
        lo, hi = opts["leads"][0], opts["leads"][-1]
        for lead in range(lo, hi + 1):
            if bytes([lead]) in found:
                continue
            for trail in range(256):
                seq = bytes([lead, trail])
                text = decode(seq)
                if text is not None:
                    found[seq] = text
    for prefix, (lo, hi) in opts.get("three", {}).items():
        for b2 in range(lo, hi + 1):
            for b3 in range(lo, hi + 1):
                seq = bytes([prefix, b2, b3])
                text = decode(seq)
                if text is not None:
                    found[seq] = text
    return found


def map_text(name, kind, source, opts):
    found = table_mappings(kind, source, opts)
    if not found:
        raise Unavailable(f"{kind} {source} maps nothing")
    encode = encoder_for(kind, source)
    lines = [f"# {name}: generated by tools/gen_encode_maps.py from {kind} {source}.",
             f"name {name}"]
    if "rep" in opts:
        lines.append(f"rep {opts['rep']}")
    owner = {}
    for seq in sorted(found, key=lambda s: (len(s), s)):
        text = found[seq]
        if len(text) != 1:
            continue
        preferred = encode(text) if encode else None
        if preferred is not None and preferred != seq and found.get(preferred) == text:
            continue  # another code of the same character is the encoder's
        owner.setdefault(text, seq)
    for seq in sorted(found, key=lambda s: (len(s), s)):
        text = found[seq]
        codes = "+".join(f"U+{ord(c):04X}" for c in text)
        direction = "" if len(text) == 1 and owner.get(text) == seq else " decode"
        lines.append(f"{seq.hex().upper()} {codes}{direction}")
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    old = None
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
    if old != text:
        with open(path, "w") as f:
            f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--module")
    ap.add_argument("--outdir")
    ap.add_argument("--list")
    ap.add_argument("--show-sources", action="store_true")
    opts = ap.parse_args()
    if opts.show_sources:
        for module, (_, tables) in MODULES.items():
            for name, kind, source, _ in tables:
                print(module, name, kind or "-", source or "-")
        return 0
    if opts.module not in MODULES:
        print(f"gen_encode_maps.py: unknown module {opts.module!r}", file=sys.stderr)
        return 2
    os.makedirs(opts.outdir, exist_ok=True)
    written = []
    for name, kind, source, topts in MODULES[opts.module][1]:
        if kind is None:
            print(f"gen_encode_maps.py: {name}: no converter on this machine; left out", file=sys.stderr)
            continue
        try:
            text = map_text(name, kind, source, topts)
        except Unavailable as e:
            print(f"gen_encode_maps.py: {name}: {e}; left out", file=sys.stderr)
            continue
        path = os.path.join(opts.outdir, name + ".map")
        write_if_changed(path, text)
        written.append(path)
    if opts.list:
        write_if_changed(opts.list, "".join(p + "\n" for p in written))
    return 0


if __name__ == "__main__":
    sys.exit(main())
