#!/usr/bin/env python3
"""Random programs for side-by-side runs of two builds of zarn: loops on
numeric conditions, comparisons feeding branches, element and slice swaps,
arithmetic on mixed values.  Compares stdout, stderr, exit status and peak
memory (GNU time) of each program in both builds.

    bench/randprog.py [-n COUNT] [-s SEED] NEW_ZARN OLD_ZARN
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

VALUES = ["0", "1", "-1", "2", "7", "-3", "3.5", "-0.5", "'4'", "'2abc'", "''", "undef", "1e3",
          "18446744073709551615", "-9223372036854775808", "9223372036854775807", "'inf'", "0.0",
          "'abc'"]
REFS = ["\\1", "[1]"]
RELATIONS = ["<", ">", "<=", ">=", "==", "!="]
VARS = ["$x", "$y", "$z", "$i", "$j", "$p", "$q"]


def value(r):
    return r.choice(VALUES)


SMALL = ["0", "1", "2", "3", "-1", "-2", "1.5", "'1'", "'2x'", "undef", "-7", "8"]
SUBSCRIPTS = ["$p", "$q"]


def subscript(r):
    return r.choice(SUBSCRIPTS + ["0", "1", "-1", "2", "-6", "9", "'1'", "1.5"])


def condition(r):
    a, b = r.choice(VARS), r.choice(VARS + ["3", "0", "-2"])
    return f"{a} {r.choice(RELATIONS)} {b}"


def statement(r, depth):
    k = r.randrange(12)
    if k == 0:
        if r.random() < 0.5:
            return f"{r.choice(SUBSCRIPTS)} = {r.choice(SMALL)};"
        return f"{r.choice(VARS[:5])} = {value(r)};"
    if k == 1:
        return f"@a[{subscript(r)}, {subscript(r)}] = @a[{subscript(r)}, {subscript(r)}];"
    if k == 2:
        s, t = subscript(r), subscript(r)
        return f"@a[{s}, {t}] = @a[{t}, {s}];"
    if k == 3:
        s, t = subscript(r), subscript(r)
        return f"($a[{s}], $a[{t}]) = ($a[{t}], $a[{s}]);"
    if k == 4:
        return f"push @out, ({condition(r)}) ? 'T' : 'F';"
    if k == 5:
        return f"push @out, scalar({condition(r)});"
    if k == 6:
        if r.random() < 0.5:
            step = r.choice(['++', '--'])
            target = r.choice(SUBSCRIPTS) if r.random() < 0.5 else r.choice(VARS[:5])
            return f"{target}{step};" if r.random() < 0.5 else f"push @out, {step}{target};"
        return f"{r.choice(VARS[:5])} = {r.choice(VARS)} {r.choice(['+', '-', '*'])} {r.choice(VARS + ['1', '2'])};"
    if k == 7 and depth < 2:
        body = " ".join(statement(r, depth + 1) for _ in range(r.randrange(1, 4)))
        return f"{{ my $n = 0; while ({condition(r)}) {{ {body} last if ++$n > 5; }} }}"
    if k == 8 and depth < 2:
        body = " ".join(statement(r, depth + 1) for _ in range(r.randrange(1, 3)))
        return f"if ({condition(r)}) {{ {body} }} else {{ push @out, 'e'; }}"
    if k == 9:
        return f"push @out, ({condition(r)} && {condition(r)}) ? 'A' : 'a', ({condition(r)} || 0);"
    if k == 10:
        return f"my $r = \\$a[{r.randrange(4)}]; $$r = {value(r)};"
    return f"push @out, show(@a[0 .. 4]);"


def program(r):
    lines = ["use strict; no warnings;",
             "sub show { join ',', map { defined $_ ? (ref $_ ? 'R' : $_) : 'u' } @_ }",
             "my @out; my @a = (" + ", ".join(r.choice(VALUES + REFS) for _ in range(6)) + ");"]
    lines.append("my (" + ", ".join(VARS[:5]) + ") = (" + ", ".join(value(r) for _ in VARS[:5]) + ");")
    lines.append(f"my ($p, $q) = ({r.choice(SMALL)}, {r.choice(SMALL)});")
    lines += [statement(r, 0) for _ in range(r.randrange(5, 25))]
    lines.append("print join(' ', @out), \"\\n\", show(@a), \"\\n\", show(" + ", ".join(VARS) + "), \"\\n\";")
    return "\n".join(lines) + "\n"


def run(zarn, path, tmp):
    report = os.path.join(tmp, "time.out")
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, zarn, path], capture_output=True, timeout=60)
    return p.stdout, p.stderr.replace(path.encode(), b"PROG"), p.returncode, int(open(report).read().split()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-n", type=int, default=500)
    ap.add_argument("-s", type=int, default=1)
    ap.add_argument("new")
    ap.add_argument("old")
    args = ap.parse_args()
    r = random.Random(args.s)
    differ = 0
    peaks = []
    with tempfile.TemporaryDirectory() as tmp:
        for k in range(args.n):
            path = os.path.join(tmp, f"p{k}.zs")
            with open(path, "w") as f:
                f.write(program(r))
            a = run(args.new, path, tmp)
            b = run(args.old, path, tmp)
            peaks.append(a[3] / b[3])
            if a[:3] != b[:3]:
                differ += 1
                if differ <= 3:
                    print(f"program {k} differs:\n{open(path).read()}\nnew: {a[:3]}\nold: {b[:3]}")
    peaks.sort()
    print(f"{args.n} programs, {differ} differ in output, stderr or exit; "
          f"peak memory new/old: median {peaks[len(peaks) // 2]:.3f}, max {peaks[-1]:.3f}")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
