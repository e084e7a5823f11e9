#!/usr/bin/env python3
"""Moves script tests from pasted check helpers to the shared module Checks.

    tools/convert_checks.py [--dry-run] t/area/name.zs ...

For each test (golden tests, with a .out, are left alone) it removes the
top-level helper subs it recognises (ok, check, is, isnt, like, skip in their
usual forms), adds `use Checks;` near the top, renames calls of a `check`
that meant ok (a result and a name) or is (got, wanted, name), turns the
closing `print "1..$n\\n";` into `done_testing();` and drops the counter's
declaration once nothing else uses it.

A script without a plan gets `done_testing();` at its end.  It changes only
what it recognises and lists, for each file, what is left to do by hand:
helpers it does not know (a different number of arguments: the file is left
alone), other uses of the counter, `ok(1, '...skip...')` branches (to become
skip(...)), the plan it added.  Review every diff, and run the test: lines
move, so a test that checks its own line numbers needs them updated.
"""
import os
import re
import sys

HELPERS = ('ok', 'check', 'is', 'isnt', 'like', 'skip')


def helper_blocks(lines):
    """(start, end, name, text) of each top-level helper sub, end exclusive."""
    blocks = []
    i = 0
    while i < len(lines):
        m = re.match(r'sub\s+(%s)\b' % '|'.join(HELPERS), lines[i])
        if not m:
            i += 1
            continue
        depth, j, seen = 0, i, False
        while j < len(lines):
            depth += lines[j].count('{') - lines[j].count('}')
            seen = seen or '{' in lines[j]
            j += 1
            if seen and depth <= 0:
                break
        blocks.append((i, j, m.group(1), '\n'.join(lines[i:j])))
        i = j
    return blocks


def kind_of(name, text):
    """What a helper means: ok, is, isnt, like, skip, or None when unknown."""
    flat = ' '.join(text.split())
    params = re.search(r'my \(([^)]*)\) = @_', flat)
    count = len(params.group(1).split(',')) if params else 0
    prints = 'not ok' in flat or re.search(r'\bok\(', flat)
    if name in ('ok', 'check') and count == 2 and prints and '@_ == 3' not in flat:
        return 'ok'
    if name in ('is', 'check') and count == 3 and ' eq ' in flat and prints:
        return 'is'
    if name == 'isnt' and count == 3 and ' ne ' in flat:
        return 'isnt'
    if name == 'like' and count == 3 and '=~' in flat:
        return 'like'
    if name == 'skip' and count == 1 and '# skip' in flat:
        return 'skip'
    return None


def counter_of(blocks):
    for _, _, _, text in blocks:
        m = re.search(r'(?:\+\+\$(\w+)|\$(\w+)\+\+)', text)
        if m:
            return m.group(1) or m.group(2)
    return None


def insertion_point(lines):
    """After the leading comments and the first `use strict;`/`use warnings;`."""
    i = 0
    if lines and lines[0].startswith('#!'):
        i = 1
    while i < len(lines) and (lines[i].startswith('#') or not lines[i].strip()):
        i += 1
    j = i
    while j < len(lines) and re.match(r'use (strict|warnings)\b[^;]*;\s*$', lines[j]):
        j += 1
    return j


def convert(path):
    notes = []
    lines = open(path, encoding='utf-8', errors='surrogateescape').read().split('\n')
    if any(re.match(r'use Checks\b', l) for l in lines):
        return None, ['already uses Checks']
    blocks = helper_blocks(lines)
    if not blocks:
        return None, ['no helper found']
    renames = {}
    removed = []
    for start, end, name, text in blocks:
        kind = kind_of(name, text)
        if kind is None:
            return None, ['unknown helper %s, line %d: file left alone, convert it by hand'
                          % (name, start + 1)]
        removed.append((start, end))
        if name != kind:
            renames[name] = kind
    counter = counter_of(blocks)
    drop = set()
    for start, end in removed:
        drop.update(range(start, end))
        # A comment just above a helper is about the helper.
        k = start - 1
        while k >= 0 and lines[k].startswith('#') and k not in drop:
            k -= 1
        if k >= 0 and not lines[k].strip() and k + 1 < start:
            drop.update(range(k + 1, start))
    out = [l for n, l in enumerate(lines) if n not in drop]
    for old, new in renames.items():
        # Calls and references: check(, &check, \&check, main::check(.
        out = [re.sub(r'(?<![\w$@%%>:])((?:main)?::)?%s\b(?=\s*\(|\s*[;,)])' % old,
                      r'\1' + new, l) for l in out]
    if counter:
        plan = re.compile(r'^(\s*)print\s*\(?\s*"1\.\.\$%s\\n"\s*\)?\s*;\s*$' % counter)
        out = [plan.sub(r'\1done_testing();', l) for l in out]
        uses = [n for n, l in enumerate(out) if re.search(r'\$%s\b(?![\[{])' % counter, l)]
        decl = re.compile(r'^\s*(?:my|our)\s+\$%s(?:\s*=\s*0)?\s*;\s*$' % counter)
        decls = [n for n in uses if decl.match(out[n])]
        if len(uses) == len(decls):
            out = [l for n, l in enumerate(out) if n not in decls]
        else:
            for n in uses:
                if n not in decls:
                    notes.append('line %d uses the counter $%s: %s' % (n + 1, counter, out[n].strip()))
    at = insertion_point(out)
    while at > 0 and not out[at - 1].strip():
        at -= 1
    out.insert(at, 'use Checks;')
    # No blank line left doubled where a helper went.
    tidy = []
    for l in out:
        if not l.strip() and tidy and not tidy[-1].strip():
            continue
        tidy.append(l)
    for n, l in enumerate(tidy):
        if re.search(r'\bok\(\s*1\s*,.*skip', l, re.I):
            notes.append('line %d counts a skip as a pass: make it skip(...)' % (n + 1))
    text = '\n'.join(tidy)
    if not re.search(r'done_testing\(\)|^\s*plan\(|1\.\.', text, re.M):
        # The plan after the last check, before any __END__ or __DATA__.
        end = re.search(r'^__(?:END|DATA)__$', text, re.M)
        at = end.start() if end else len(text)
        text = text[:at].rstrip('\n') + '\ndone_testing();\n' + text[at:]
        notes.append('no plan: done_testing() added at the end, check that the script gets there')
    return text, notes


def main(argv):
    dry = '--dry-run' in argv
    for path in [a for a in argv if a != '--dry-run']:
        if os.path.exists(path[:-3] + '.out'):
            continue
        text, notes = convert(path)
        if text is not None and not dry:
            with open(path, 'w', encoding='utf-8', errors='surrogateescape') as f:
                f.write(text)
        for note in notes:
            print('%s: %s' % (path, note))


if __name__ == '__main__':
    main(sys.argv[1:])
