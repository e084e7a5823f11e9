#!/usr/bin/env python3
"""Expected results of operation sequences on an in-memory file, from
python3's io.BytesIO, for bytesio.zs.  Prints the table rows of that test.

A sequence is a list of operations separated by spaces:
  rN     read N bytes          -> the bytes read, in hex
  wTEXT  write TEXT            -> "w"
  sO,W   seek to O from W      -> "0", or "fail" when the position would be
                                  negative (only asked with W = 0: io.BytesIO
                                  clamps relative seeks at 0)
  t      tell                  -> the position
  l      read a line           -> the line, in hex ("" at the end)
Mode "+<" opens the initial bytes for update, "+>" truncates them first.
"""
import io

CASES = [
    ("ab", "+<", "r1 r5 r1 t"),
    ("ab", "+<", "s5,0 t wz t r1 s0,0 r9"),
    ("ab", "+<", "s5,0 s0,0 r9 t"),
    ("hello", "+<", "s2,0 wXY t r9 s-1,0 t"),
    ("hello", "+<", "s-2,2 r5 s1,1 t r1"),
    ("hello", "+<", "s0,2 wZ t s3,2 wQ"),
    ("abc", "+>", "r1 t wxy t s0,0 r9"),
    ("", "+<", "r4 t w s0,0 l"),
    ("one\ntwo\nthree", "+<", "l l t l l t"),
    ("one\ntwo\n", "+<", "l s0,0 wONE l l"),
    ("0123456789", "+<", "s4,0 r2 s2,1 r1 s-3,1 r1 s-1,2 r5 t"),
    ("x", "+<", "s3,0 w t s0,0 r9"),
    ("abcdef", "+<", "r2 wZZ t r9 t"),
]


def run(initial, mode, ops):
    f = io.BytesIO(b"" if mode == "+>" else initial.encode())
    out = []
    for op in ops.split(" "):
        kind, arg = op[0], op[1:]
        if kind == "r":
            out.append(f.read(int(arg)).hex())
        elif kind == "w":
            f.write(arg.encode())
            out.append("w")
        elif kind == "s":
            off, whence = (int(x) for x in arg.split(","))
            try:
                f.seek(off, whence)
                out.append("0")
            except ValueError:
                out.append("fail")
        elif kind == "t":
            out.append(str(f.tell()))
        elif kind == "l":
            out.append(f.readline().hex())
    return "|".join(out), f.getvalue().hex()


def quote(s):
    return "'" + s.replace("\\", "\\\\").replace("'", "\\'") + "'"


for initial, mode, ops in CASES:
    results, final = run(initial, mode, ops)
    text = '"' + initial.replace("\n", "\\n") + '"'
    print(f"    [{text}, {quote(mode)}, {quote(ops)}, {quote(results)}, {quote(final)}],")
