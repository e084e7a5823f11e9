#!/usr/bin/env python3
"""Randomised differential test of Pagetie against a python dict, with an
independent reader of the page-hash files.

Usage: pagefile_model.py ZARN [SEED]

Thousands of stores, replaces, inserts and deletes run through a hash tied
with Pagetie, in phases; the database is untied and tied again between
phases.  After each phase the ".pag" and ".dir" files are decoded here, from
the file format alone, and must hold exactly the model's pairs, each on the
page that the key hash and the split bitmap give it; the tied hash's own
walk must agree as well.
"""
import errno
import mmap
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

PAGE = 1024
BLOCK = 4096
PAIR_MAX = 1008
SPLIT_FAILURE = 'sdbm: cannot insert after SPLTMAX attempts.\n'

DRIVER = r'''
use Pagetie;
use Fcntl;
my ($base, $ops) = @ARGV;
tie my %h, 'Pagetie', $base, O_RDWR|O_CREAT, 0644 or die "tie: $!";
open my $in, '<', $ops or die "ops: $!";
sub bytes { my $x = shift; substr($x, 0, 1, ''); pack 'H*', $x }
while (my $line = <$in>) {
    chomp $line;
    my ($op, $k, $v) = split / /, $line;
    $k = bytes($k);
    if ($op eq 'S' || $op eq 'I') {
        my $ok = eval { tied(%h)->STORE($k, bytes($v), $op eq 'S' ? 1 : 0); 1 };
        print "$op ", ($ok ? 0 : $@ =~ /^sdbm store returned 1, / ? 1
                       : $@ =~ /^sdbm store returned -1, errno (\d+), / ? "fail $1" : "error $@"), "\n";
    }
    elsif ($op eq 'D') { print "D ", delete($h{$k}), "\n" }
    elsif ($op eq 'E') { print "E ", (exists $h{$k} ? 1 : 0), "\n" }
}
while (my ($k, $v) = each %h) { print "P x", unpack('H*', $k), " x", unpack('H*', $v), "\n" }
untie %h;
'''


def sdbm_hash(key):
    """n = signed byte + 65599 * n, modulo 2**64."""
    n = 0
    for b in key:
        if b > 127:
            b -= 256
        n = (b + 65599 * n) % (1 << 64)
    return n


def read_bitmap(path):
    """The bitmap, mapped rather than read: deep splits leave it sparse."""
    with open(path, 'rb') as f:
        size = os.fstat(f.fileno()).st_size
        if size % BLOCK:
            raise AssertionError('.dir size %d is not whole blocks' % size)
        return mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ) if size else b''


def bit_set(bitmap, b):
    return b // 8 < len(bitmap) and (bitmap[b // 8] >> (b % 8)) & 1


def page_of(bitmap, h):
    b, depth = 0, 0
    while bit_set(bitmap, b):
        b = 2 * b + 2 if (h >> depth) & 1 else 2 * b + 1
        depth += 1
    return h & ((1 << depth) - 1)


def decode_page(data, number):
    """The pairs of one page, checking its layout on the way."""
    (n,) = struct.unpack_from('<h', data, 0)
    if n < 0 or n % 2 or (n + 1) * 2 > PAGE:
        raise AssertionError('page %d: bad count %d' % (number, n))
    entries = struct.unpack_from('<%dh' % n, data, 2)
    pairs, top = [], PAGE
    for i in range(0, n, 2):
        key_off, value_off = entries[i], entries[i + 1]
        if not ((n + 1) * 2 <= value_off <= key_off <= top):
            raise AssertionError('page %d: bad offsets %r' % (number, entries))
        pairs.append((bytes(data[key_off:top]), bytes(data[value_off:key_off])))
        top = value_off
    return pairs


def read_pages(path):
    """(number, bytes) of every page the file holds data for: the holes
    that deep splits leave read as empty pages and are skipped."""
    with open(path, 'rb') as f:
        fd = f.fileno()
        size = os.fstat(fd).st_size
        if size % PAGE:
            raise AssertionError('.pag size %d is not whole pages' % size)
        at = 0
        while at < size:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:
                return
            end = os.lseek(fd, start, os.SEEK_HOLE)
            first = start // PAGE
            f.seek(first * PAGE)
            data = f.read(end - first * PAGE)
            for i in range(0, len(data), PAGE):
                yield first + i // PAGE, data[i:i + PAGE]
            at = max(end, (first + 1) * PAGE)


def read_database(base):
    """Every pair in the files, as a dict, checking placement and uniqueness."""
    bitmap = read_bitmap(base + '.dir')
    found = {}
    for number, page in read_pages(base + '.pag'):
        for key, value in decode_page(page, number):
            if key in found:
                raise AssertionError('key %r stored twice' % key)
            home = page_of(bitmap, sdbm_hash(key))
            if home != number:
                raise AssertionError('key %r on page %d, its lookup gives page %d' % (key, number, home))
            found[key] = value
    return found


def random_key(rng):
    kind = rng.random()
    if kind < 0.4:
        return ('k%d' % rng.randrange(600)).encode()
    if kind < 0.7:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(0, 12)))
    # Bytes of 0x80 and above make the signed reading of the hash matter.
    return bytes(rng.randrange(128, 256) for _ in range(rng.randrange(1, 40)))


def random_value(rng, key):
    room = PAIR_MAX - len(key)
    size = rng.choice([0, 1, 5, 20, 60, 200, rng.randrange(0, room + 1)])
    return bytes(rng.randrange(256) for _ in range(min(size, room)))


def hexed(b):
    return 'x' + b.hex()


def run_phase(zarn, base, ops_path, ops):
    with open(ops_path, 'w') as f:
        for op, key, value in ops:
            f.write(' '.join([op, hexed(key)] + ([hexed(value)] if value is not None else [])) + '\n')
    r = subprocess.run([zarn, '-e', DRIVER, base, ops_path], capture_output=True)
    if r.returncode != 0:
        raise AssertionError('zarn failed (%d): %s' % (r.returncode, r.stderr.decode(errors='replace')))
    return r.stdout.decode().splitlines(), r.stderr.decode(errors='replace')


def main():
    zarn = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 20261227
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix='pagetie_model.')
    failures = 0
    number = 0
    try:
        base = os.path.join(work, 'db')
        ops_path = os.path.join(work, 'ops')
        model = {}
        known = []
        for phase in range(6):
            ops = []
            for _ in range(1200):
                r = rng.random()
                key = rng.choice(known) if known and r < 0.5 else random_key(rng)
                if r < 0.75:
                    ops.append(('S' if r < 0.6 else 'I', key, random_value(rng, key)))
                    known.append(key)
                else:
                    ops.append(('E' if r < 0.85 else 'D', key, None))
            out, err = run_phase(zarn, base, ops_path, ops)
            answers = [line for line in out if not line.startswith('P ')]
            # Apply each answer to the model, checking it on the way.  A store
            # may fail when ten splits cannot part its page (the library then
            # says so on standard error, errno untouched), or, for keys of one
            # full hash (a key and the same key after NUL bytes), once the
            # split tree is as deep as it can go (EINVAL); it must change
            # nothing.
            wrong, fails = [], 0
            for (op, key, value), answer in zip(ops, answers):
                present = key in model
                if op == 'S' and answer == 'S 0':
                    model[key] = value
                elif op == 'I' and answer == 'I 0' and not present:
                    model[key] = value
                elif op in 'SI' and answer == op + ' fail 0':
                    fails += 1
                elif op in 'SI' and answer == op + ' fail %d' % errno.EINVAL:
                    pass
                elif not ((op == 'I' and answer == 'I 1' and present)
                          or (op == 'E' and answer == 'E %d' % present)
                          or (op == 'D' and answer == 'D %d' % (0 if present else -1))):
                    wrong.append('%s %r: %s' % (op, key, answer))
                if op == 'D':
                    model.pop(key, None)
            walked = {}
            for line in out:
                if line.startswith('P '):
                    _, k, v = line.split(' ')
                    walked[bytes.fromhex(k[1:])] = bytes.fromhex(v[1:])
            checks = [
                ('answers', not wrong and len(answers) == len(ops), '; '.join(wrong[:3])),
                ('split failures reported', err == SPLIT_FAILURE * fails, '%d failures, stderr %r' % (fails, err[:200])),
                ('walk', walked == model, ''),
                ('files', read_database(base) == model, ''),
            ]
            for name, ok, detail in checks:
                number += 1
                print('%s %d - phase %d: %s (%d keys) %s' % ('ok' if ok else 'not ok', number, phase, name,
                                                           len(model), '' if ok else detail))
                failures += not ok
    finally:
        shutil.rmtree(work)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
