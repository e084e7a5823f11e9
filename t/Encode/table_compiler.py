#!/usr/bin/env python3
"""The encoding-table compiler (tools/gen_encode_tables.py) against python3's
codecs: mapping files written from cp1252, shift_jis and euc_jp are
compiled into page networks, which a walker following the engine's rules
then runs over every mapped character in both directions and over unmapped
input; the page invariants are checked on the way.  Also checks the errors
the compiler reports for inconsistent mapping files.
Usage: table_compiler.py TOOLS_DIR
"""
import os
import sys
import tempfile

sys.path.insert(0, sys.argv[1])
sys.dont_write_bytecode = True
import gen_encode_tables as gen  # noqa: E402

failures = 0


def check(cond, what):
    global failures
    if not cond:
        failures += 1
        print("FAIL:", what)


def walk(page, data, approx=False):
    """do_encode over a Network's pages: (code, consumed, output)."""
    first = page
    out = bytearray()
    consumed = 0
    i = 0
    while i < len(data):
        b = data[i]
        entry = next(e for e in page.entries if b <= e[1])
        lo, hi, run, nxt, ol, il = entry
        count = il & 0x7F
        if b < lo or count == 0 or (il & 0x80 and not approx):
            return 3, consumed, bytes(out)
        if i + count > len(data):
            return 2, consumed, bytes(out)
        if ol:
            at = ol * (b - lo)
            out += run[at:at + ol]
        page = nxt
        i += 1
        if count == 1:
            consumed = i
            check(page is first, "a completed character returns to the first page")
    return 0, consumed, bytes(out)


def invariants(net):
    for page in net.pages:
        last = -1
        for lo, hi, run, nxt, ol, il in page.entries:
            check(lo > last and hi >= lo, f"{page.name}: entries sorted, ranges disjoint")
            count = il & 0x7F
            if count != 1:
                check(ol == 0 and run is None, f"{page.name}: no output for prefixes and gaps")
            if count > 1:
                inner = {e[5] & 0x7F for e in nxt.entries} - {0}
                check(inner == {count - 1}, f"{page.name}: prefix of {count} leads to {count - 1}")
            last = hi
        check(last == 0xFF, f"{page.name}: last entry ends at 0xFF")


def mapping_file(codec, sequences, path):
    seen = set()
    with open(path, "w") as f:
        f.write(f"name {codec}\n")
        for seq in sequences:
            try:
                text = seq.decode(codec)
            except UnicodeDecodeError:
                continue
            if len(text) != 1 or text.encode(codec) is None:
                continue
            direction = "both" if text not in seen and text.encode(codec) == seq else "decode"
            seen.add(text)
            cps = "+".join(f"U+{ord(c):04X}" for c in text)
            f.write(f"{seq.hex()} {cps} {direction}\n")


def sequences_for(codec):
    singles = [bytes([b]) for b in range(256)]
    if codec == "cp1252":
        return singles
    if codec == "shift_jis":
        lead = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
        return [s for s in singles if s[0] not in lead] + [bytes([a, b]) for a in lead for b in range(0x40, 0xFD)]
    if codec == "euc_jp":
        two = [bytes([a, b]) for a in range(0xA1, 0xFF) for b in range(0xA1, 0xFF)]
        kana = [bytes([0x8E, b]) for b in range(0xA1, 0xE0)]
        three = [bytes([0x8F, a, b]) for a in range(0xA1, 0xFF) for b in range(0xA1, 0xFF)]
        return [bytes([b]) for b in range(0x80)] + two + kana + three


def test_codec(codec, tmp):
    path = os.path.join(tmp, codec + ".map")
    mapping_file(codec, sequences_for(codec), path)
    enc = gen.Encoding(path)
    runs = set()
    dec = gen.Network(f"{enc.cname}_utf8", gen.build_trie(enc.decode), runs)
    encn = gen.Network(f"utf8_{enc.cname}", gen.build_trie(enc.encode), runs)
    invariants(dec)
    invariants(encn)
    for seq, leaf in enc.decode.items():
        want = seq.decode(codec).encode("utf-8")
        check(walk(dec.first, seq) == (0, len(seq), want), f"{codec}: decode {seq.hex()}")
    for text, leaf in enc.encode.items():
        want = text.decode("utf-8").encode(codec)
        check(walk(encn.first, text) == (0, len(text), want), f"{codec}: encode {text.hex()}")
    # A whole text at once, and a cut after a lead byte.
    sample = "".join(chr(c) for c in (0x41, 0x3042, 0x30A2, 0x4E9C)) if codec != "cp1252" else "A\u20ac\u00e9"
    data = sample.encode(codec)
    check(walk(dec.first, data) == (0, len(data), sample.encode("utf-8")), f"{codec}: decode a text")
    if codec != "cp1252":
        code, consumed, _ = walk(dec.first, data[:2])
        check(code == 2 and consumed == 1, f"{codec}: a cut character is partial")
    # Unmapped: a byte python3 does not decode.
    for b in range(256):
        try:
            bytes([b]).decode(codec)
            continue
        except UnicodeDecodeError:
            pass
        if any(s[0] == b and len(s) > 1 for s in enc.decode):
            continue
        code, consumed, _ = walk(dec.first, b"a" + bytes([b]))
        check(code == 3 and consumed == 1, f"{codec}: byte {b:02x} is unmapped")
        break
    code, consumed, _ = walk(encn.first, "a\U0001F600".encode("utf-8"))
    check(code == 3 and consumed == 1, f"{codec}: U+1F600 is unmapped")
    arr, offsets = gen.pack_runs(runs)
    for run in runs:
        check(arr[offsets[run]:offsets[run] + len(run)] == run, f"{codec}: run stored intact")


def test_errors(tmp):
    cases = [
        ("name x\n41 U+0041\n41 U+0042\n", "mapped twice"),
        ("name x\n41 U+0041\n4142 U+0042\n", "extends a complete character"),
        ("name x\n8141 U+0041\n81 U+0042\n", "prefix of another"),
        ("name x\n8141 U+0041\n814243 U+0042\n", "different lengths"),
        ("41 U+0041\n", "before the name"),
        ("name x\n41 U+0041 sideways\n", "unknown direction"),
    ]
    for text, message in cases:
        path = os.path.join(tmp, "bad.map")
        with open(path, "w") as f:
            f.write(text)
        try:
            enc = gen.Encoding(path)
            gen.emit([enc], "t", "arr", None)
            check(False, f"error '{message}' not reported")
        except gen.MapError as e:
            check(message in str(e), f"error '{message}': got '{e}'")


def test_fallback_and_multi(tmp):
    path = os.path.join(tmp, "fb.map")
    with open(path, "w") as f:
        f.write("name fb\n41-43 U+0041\n80 U+05D4+U+05B7\n61 U+0041 fallback\n62 U+00E9 fallback\n")
    enc = gen.Encoding(path)
    runs = set()
    dec = gen.Network("fb_utf8", gen.build_trie(enc.decode), runs)
    encn = gen.Network("utf8_fb", gen.build_trie(enc.encode), runs)
    check(walk(dec.first, b"\x80") == (0, 1, "\u05d4\u05b7".encode()), "one byte to two characters")
    check(walk(encn.first, "\u05d4\u05b7".encode()) == (0, 4, b"\x80"), "two characters to one byte")
    check(walk(encn.first, b"A") == (0, 1, b"A"), "the exact mapping wins over the fallback")
    check(walk(dec.first, b"a")[0] == 3, "a fallback line adds no decoding")
    check(walk(encn.first, "\u00e9".encode())[0] == 3, "a fallback-only mapping is off by default")
    check(walk(encn.first, "\u00e9".encode(), approx=True) == (0, 2, b"b"), "and used when approximating")


with tempfile.TemporaryDirectory() as tmp:
    for codec in ("cp1252", "shift_jis", "euc_jp"):
        test_codec(codec, tmp)
    test_errors(tmp)
    test_fallback_and_multi(tmp)

print("ok" if not failures else f"{failures} failures")
sys.exit(1 if failures else 0)
