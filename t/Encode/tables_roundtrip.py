#!/usr/bin/env python3
"""The tables of one encoding-table module against the converters they were
generated from (python3 codecs, the C library's iconv and charmaps, ICU's
uconv): every single byte, and every two-byte sequence whose first byte lies
in the table's lead-byte range (for euc-jp also every 0x8F-prefixed triple),
is decoded by zarn and by the reference; each character that decodes is then
encoded back by zarn and checked against the reference.

Usage: tables_roundtrip.py ZARN LIBDIR TOOLSDIR MODULE
"""
import os
import subprocess
import sys

ZARN_SCRIPT = r'''
use strict;
use Encode ();
require "Encode/$ARGV[0].zm";
my $enc = Encode::find_encoding($ARGV[1]) or die "no encoding $ARGV[1]\n";
binmode STDOUT;
while (my $line = <STDIN>) {
    chomp $line;
    my $bytes = pack 'H*', $line;
    my $text = eval { $enc->decode($bytes, Encode::FB_CROAK()) };
    # A check leaves the unconverted rest in the source: a cut-off character.
    if (!defined $text || length $bytes) { print "!\n"; next }
    # With a check, encode shortens its source: convert a copy.
    my $copy = $text;
    my $back = length($text) == 1 ? eval { $enc->encode($copy, Encode::FB_CROAK()) } : '';
    print join('+', map { sprintf '%04X', ord } split //, $text), ' ',
        defined $back ? unpack('H*', $back) : '!', "\n";
}
'''


def sequences(kind, opts):
    seqs = [bytes([b]) for b in range(256)]
    if kind == "raw94":
        lo, hi = 0x21, 0x7E
    elif "leads" in opts:
        lo, hi = opts["leads"][0], opts["leads"][-1]
    else:
        return seqs
    for lead in range(lo, hi + 1):
        seqs += [bytes([lead, t]) for t in range(256)]
    for prefix, (lo3, hi3) in opts.get("three", {}).items():
        seqs += [bytes([prefix, a, b]) for a in range(lo3, hi3 + 1) for b in range(lo3, hi3 + 1)]
    return seqs


def reference(maps, kind, source):
    """(decode, encode) of the converter; encode is None where it has none."""
    if kind == "raw94":
        base, _, prefix = source.partition(":")
        lead = bytes.fromhex(prefix) if prefix else b""
        euc = maps.python_decoder(base)

        def decode(seq):
            if len(seq) != 2 or not all(0x21 <= b <= 0x7E for b in seq):
                return None
            text = euc(lead + bytes(b | 0x80 for b in seq))
            return text if text is not None and len(text) == 1 else None
        return decode, None
    decode = maps.decoder_for(kind, source)
    return decode, maps.encoder_for(kind, source)


def check_table(zarn, env, maps, module, name, kind, source, opts):
    decode, encode = reference(maps, kind, source)
    seqs = sequences(kind, opts)
    run = subprocess.run([zarn, "-e", ZARN_SCRIPT, module, name], env=env,
                         input="".join(s.hex() + "\n" for s in seqs).encode(),
                         capture_output=True)
    if run.returncode != 0:
        return [f"{name}: zarn failed: {run.stderr.decode(errors='replace')}"]
    lines = run.stdout.decode().splitlines()
    if len(lines) != len(seqs):
        return [f"{name}: {len(lines)} answers for {len(seqs)} sequences"]
    faults = []
    for seq, line in zip(seqs, lines):
        want = decode(seq)
        if line == "!":
            if want is not None:
                faults.append(f"{name}: {seq.hex()} not decoded, want {want!r}")
            continue
        codes, back = line.split(" ")
        got = "".join(chr(int(c, 16)) for c in codes.split("+"))
        if got != want:
            faults.append(f"{name}: {seq.hex()} decoded to {got!r}, want {want!r}")
            continue
        if len(got) != 1:
            continue
        if back == "!":
            faults.append(f"{name}: {got!r} from {seq.hex()} not encoded back")
            continue
        back = bytes.fromhex(back)
        preferred = encode(got) if encode else None
        if preferred is not None and decode(preferred) == got:
            if back != preferred:
                faults.append(f"{name}: {got!r} encoded to {back.hex()}, want {preferred.hex()}")
        elif decode(back) != got:
            faults.append(f"{name}: {got!r} encoded to {back.hex()}, which does not decode to it")
    return faults


def main():
    zarn, libdir, tools, module = sys.argv[1:5]
    sys.path.insert(0, tools)
    import gen_encode_maps as maps
    env = dict(os.environ, ZARN5LIB=libdir)
    faults = []
    tested = 0
    for name, kind, source, opts in maps.MODULES[module][1]:
        if kind is None:
            continue
        try:
            reference(maps, kind, source)
        except maps.Unavailable:
            continue
        tested += 1
        faults += check_table(zarn, env, maps, module, name, kind, source, opts)
    for fault in faults[:50]:
        print(fault)
    print(f"{tested} tables of Encode::{module}, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
