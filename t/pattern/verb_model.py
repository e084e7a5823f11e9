#!/usr/bin/env python3
"""Random patterns with backtracking verbs, and what a small model of the
verb rules says each one does against random subjects.

The model is a backtracking matcher written in continuation-passing style
for a small grammar: the literals a, b, c and ., groups (capturing and not),
alternation, greedy and minimal quantifiers, look-ahead assertions and
independent groups, and the verbs (*PRUNE), (*SKIP), (*MARK:name),
(*SKIP:name), (*THEN), (*COMMIT), (*FAIL) and (*ACCEPT), some of them
named.  The rules it follows:

- A verb acts when the match backs into it.  (*PRUNE) and (*COMMIT) then
  fail the attempt at this start; (*COMMIT) also stops the search (it cuts
  at the subject's end as soon as it is passed).  (*SKIP) fails the attempt
  and the search goes on at the (*SKIP)'s position when that lies after the
  attempt's start; (*SKIP:name) does the same at the position of the newest
  (*MARK:name) on the path, and does nothing when there is none.  (*THEN)
  gives up the current alternative of the newest pending alternation (also
  one whose group already ended) and tries its next one; with no next one
  that alternation fails as usual.  A cut by any other verb passes every
  alternation by.
- (*ACCEPT) ends the match where it stands, closing the groups open there
  on the path that reached it, each from where that path opened it.
- A cut in the body of a look-ahead assertion ends in the assertion: the
  body has failed (a positive assertion is false, a negative one true),
  and a cut point or sought mark it set is dropped; the marks and names it
  set stay.  The body is not backed into once the assertion is decided.
  An independent group (?>...) is not backed into either, but a cut in it
  acts as anywhere else.
- The names: a named (*PRUNE) or (*COMMIT) and every (*MARK) set the
  failure name and the success mark; a (*THEN) sets the success mark (to
  nothing when unnamed), and its name becomes the failure name when the
  match backs into it; backing out of a (*MARK) makes the success mark the
  name of the mark before it; an unnamed (*SKIP) backed into makes the
  newest mark's name the failure name.  After a successful attempt
  $REGERROR is false and $REGMARK the success mark (true when there is
  none); after a failed one $REGERROR is the failure name (true when there
  is none) and $REGMARK false.  Only patterns with a verb other than
  (*FAIL) set them.

A group inside a repeated group or an assertion does not capture: there a
group keeps what a failed alternative of a later pass (or a failed body)
wrote into it, which this model does not follow.  Nor is there an
(*ACCEPT) in an assertion or independent group: it ends only that body
there.  Every pattern P is run as (?:P|(*FAIL)): that gives it no fixed substring,
no first-character set and no minimum length, so every start position is
tried, as the model does.

Output, one case a line: pattern, subject and the expected result,
separated by tabs.  The result is "M start end" and one "start-end" (or
"u") per group, or "F", then "|", $REGMARK, "|", $REGERROR, where false is
the empty string, true "1" and an untouched variable "unset".

    verb_model.py [--seed N] [--count N] [--check]

--check runs the model on patterns without verbs against python3's re.
"""
import argparse
import random
import re
import sys

# ---------------------------------------------------------------- the tree
# ('lit', ch) ('any',) ('seq', [items]) ('alt', [seqs]) ('group', n or None, alt)
# ('quant', item, min, max or None, greedy) ('verb', kind, name)
# ('look', positive, alt) ('atomic', alt)


class Gen:
    def __init__(self, rnd):
        self.r = rnd
        self.in_loop = False
        self.in_look = False

    def pattern(self):
        self.in_loop = False
        self.in_look = False
        return self.alt(0)

    def alt(self, depth):
        n = 1 if depth > 2 or self.r.random() < 0.5 else self.r.randint(2, 3)
        return ('alt', [self.seq(depth) for _ in range(n)])

    def seq(self, depth):
        return ('seq', [self.item(depth) for _ in range(self.r.randint(1, 4))])

    def item(self, depth):
        k = self.r.random()
        if k < 0.3:
            return self.verb()
        if k < 0.34 and depth < 3:
            was_in_look = self.in_look
            self.in_look = True
            body = self.alt(depth + 1)
            self.in_look = was_in_look
            if self.r.random() < 0.25:
                return ('atomic', body)
            return ('look', self.r.random() < 0.5, body)
        if k < 0.45 and depth < 3:
            capturing = self.r.random() < 0.6 and not self.in_loop and not self.in_look
            was_in_loop = self.in_loop
            quantified = self.r.random() < 0.4
            self.in_loop = self.in_loop or quantified
            body = self.alt(depth + 1)
            g = ('group', capturing, body)
            self.in_loop = was_in_loop
            return self.quantify(g) if quantified else g
        atom = ('lit', self.r.choice('abc')) if self.r.random() < 0.8 else ('any',)
        return self.quantify(atom) if self.r.random() < 0.4 else atom

    def quantify(self, item):
        if nullable(item):
            return item
        lo, hi = self.r.choice([(0, None), (1, None), (0, 1), (1, 2), (0, 2), (2, 3)])
        return ('quant', item, lo, hi, self.r.random() < 0.6)

    def verb(self):
        kinds = ['PRUNE', 'SKIP', 'MARK', 'THEN', 'COMMIT', 'FAIL', 'ACCEPT', 'SKIPN']
        kind = self.r.choice(kinds[:6] + kinds[7:] if self.in_look else kinds)
        name = None
        if kind in ('MARK', 'SKIPN') or (kind in ('PRUNE', 'THEN', 'COMMIT') and self.r.random() < 0.3):
            name = self.r.choice('xy')
        if kind == 'SKIPN':
            kind = 'SKIP'
        return ('verb', kind, name)


def nullable(t):
    kind = t[0]
    if kind in ('lit', 'any'):
        return False
    if kind in ('verb', 'look'):
        return True
    if kind == 'atomic':
        return nullable(t[1])
    if kind == 'seq':
        return all(nullable(i) for i in t[1])
    if kind == 'alt':
        return any(nullable(s) for s in t[1])
    if kind == 'group':
        return nullable(t[2])
    if kind == 'quant':
        return t[2] == 0 or nullable(t[1])
    raise ValueError(kind)


def has_verb(t, kinds=None):
    kind = t[0]
    if kind == 'verb':
        return kinds is None or t[1] in kinds
    if kind in ('seq', 'alt'):
        return any(has_verb(i, kinds) for i in t[1])
    if kind == 'group':
        return has_verb(t[2], kinds)
    if kind in ('quant', 'atomic'):
        return has_verb(t[1], kinds)
    if kind == 'look':
        return has_verb(t[2], kinds)
    return False


def text(t):
    kind = t[0]
    if kind == 'lit':
        return t[1]
    if kind == 'any':
        return '.'
    if kind == 'seq':
        return ''.join(text(i) for i in t[1])
    if kind == 'alt':
        return '|'.join(text(s) for s in t[1])
    if kind == 'group':
        return ('(' if t[1] else '(?:') + text(t[2]) + ')'
    if kind == 'look':
        return ('(?=' if t[1] else '(?!') + text(t[2]) + ')'
    if kind == 'atomic':
        return '(?>' + text(t[1]) + ')'
    if kind == 'quant':
        lo, hi = t[2], t[3]
        q = {(0, None): '*', (1, None): '+', (0, 1): '?'}.get((lo, hi)) or '{%d,%d}' % (lo, hi)
        return text(t[1]) + q + ('' if t[4] else '?')
    if kind == 'verb':
        word = '' if t[1] == 'MARK' and t[2] == 'y' else t[1]  # (*:y) is (*MARK:y)
        return '(*' + word + (':' + t[2] if t[2] else '') + ')'
    raise ValueError(kind)


# ---------------------------------------------------------------- the model
class Cut(Exception):
    """The match backed into a verb: no older alternative is tried."""

    def __init__(self, cutgroup=False):
        self.cutgroup = cutgroup


class Attempt:
    def __init__(self, subject, start, ngroups):
        self.s = subject
        self.start = start
        self.cutpoint = None
        self.commit_name = None
        self.success_mark = None
        self.sought = None
        self.result = None
        self.ngroups = ngroups


def run(t, at, p, caps, opened, marks, k):
    """Matches t at p; k(p, caps, opened, marks) continues.  True: matched."""
    kind = t[0]
    s = at.s
    if kind == 'lit':
        return p < len(s) and s[p] == t[1] and k(p + 1, caps, opened, marks)
    if kind == 'any':
        return p < len(s) and s[p] != '\n' and k(p + 1, caps, opened, marks)
    if kind == 'seq':
        items = t[1]

        def step(i, p, caps, opened, marks):
            if i == len(items):
                return k(p, caps, opened, marks)
            return run(items[i], at, p, caps, opened, marks, lambda p2, c2, o2, m2: step(i + 1, p2, c2, o2, m2))
        return step(0, p, caps, opened, marks)
    if kind == 'alt':
        if len(t[1]) == 1:  # a group without | is no alternation
            return run(t[1][0], at, p, caps, opened, marks, k)
        for alternative in t[1]:
            try:
                if run(alternative, at, p, caps, opened, marks, k):
                    return True
            except Cut as cut:
                if not cut.cutgroup:
                    raise
        return False
    if kind == 'group':
        n = t[1]
        if n is None:
            return run(t[2], at, p, caps, opened, marks, k)
        start = p

        def close(p2, c2, o2, m2):
            c3 = dict(c2)
            c3[n] = (start, p2)
            o3 = dict(o2)
            o3.pop(n, None)
            return k(p2, c3, o3, m2)
        o = dict(opened)
        o[n] = p
        return run(t[2], at, p, caps, o, marks, close)
    if kind == 'quant':
        body, lo, hi, greedy = t[1], t[2], t[3], t[4]

        def loop(i, p, caps, opened, marks):
            more = hi is None or i < hi
            if greedy:
                if more and run(body, at, p, caps, opened, marks, lambda p2, c2, o2, m2: loop(i + 1, p2, c2, o2, m2)):
                    return True
                return i >= lo and k(p, caps, opened, marks)
            if i >= lo and k(p, caps, opened, marks):
                return True
            return more and run(body, at, p, caps, opened, marks, lambda p2, c2, o2, m2: loop(i + 1, p2, c2, o2, m2))
        return loop(0, p, caps, opened, marks)
    if kind == 'verb':
        return verb(t[1], t[2], at, p, caps, opened, marks, k)
    if kind == 'look':
        return look(t[1], t[2], at, p, caps, opened, marks, k)
    if kind == 'atomic':
        ends = []
        if not run(t[1], at, p, caps, opened, marks, lambda p2, c2, o2, m2: ends.append((p2, c2)) or True):
            return False
        return k(ends[0][0], ends[0][1], opened, marks)
    raise ValueError(kind)


def look(positive, body, at, p, caps, opened, marks, k):
    cutpoint, sought = at.cutpoint, at.sought
    ends = []
    try:
        held = run(body, at, p, caps, opened, marks, lambda p2, c2, o2, m2: ends.append(c2) or True)
    except Cut:
        held = False
    at.cutpoint, at.sought = cutpoint, sought
    if held != positive:
        return False
    return k(p, ends[0] if positive else caps, opened, marks)


def verb(kind, name, at, p, caps, opened, marks, k):
    if kind == 'FAIL':
        return False
    if kind == 'ACCEPT':
        c = dict(caps)
        for n, start in opened.items():
            c[n] = (start, p)
        at.result = (p, c)
        return True
    if kind in ('PRUNE', 'COMMIT'):
        if kind == 'COMMIT':
            at.cutpoint = len(at.s)
        if name:
            at.commit_name = at.success_mark = name
        if k(p, caps, opened, marks):
            return True
        raise Cut()
    if kind == 'MARK':
        at.commit_name = at.success_mark = name
        mine = (name, p, marks)
        try:
            ok = k(p, caps, opened, mine)
        except Cut:
            backed_out_of_mark(at, mine)
            raise
        if ok:
            return True
        backed_out_of_mark(at, mine)
        return False
    if kind == 'SKIP':
        if name:
            m = marks
            while m and m[0] != name:
                m = m[2]
            if not m:
                return k(p, caps, opened, marks)
        if k(p, caps, opened, marks):
            return True
        if name:
            at.sought = name
        else:
            cut_at(at, p)
            if marks:
                at.commit_name = marks[0]
        raise Cut()
    if kind == 'THEN':
        at.success_mark = name
        if k(p, caps, opened, marks):
            return True
        if name:
            at.commit_name = name
        raise Cut(cutgroup=True)
    raise ValueError(kind)


def backed_out_of_mark(at, mark):
    name, pos, older = mark
    if at.sought is not None and at.sought == name:
        cut_at(at, pos)
        at.sought = None
        at.commit_name = name
    at.success_mark = older[0] if older else None


def cut_at(at, pos):
    if pos > at.start:
        at.cutpoint = pos - 1


def model(tree, subject, ngroups):
    """(match or None, $REGMARK, $REGERROR) of the whole search."""
    sets_names = has_verb(tree, ('PRUNE', 'SKIP', 'MARK', 'THEN', 'COMMIT', 'ACCEPT'))
    mark = error = 'unset'
    start = 0
    while start <= len(subject):
        at = Attempt(subject, start, ngroups)

        def final(p, caps, opened, marks):
            at.result = (p, caps)
            return True
        try:
            ok = run(tree, at, start, {}, {}, None, final)
        except Cut:
            ok = False
        if sets_names:
            if ok:
                error, mark = '', at.success_mark or '1'
            else:
                error, mark = at.commit_name or '1', ''
        if ok:
            end, caps = at.result
            return (start, end, caps), mark, error
        if at.cutpoint is not None:
            start = at.cutpoint
        start += 1
    return None, mark, error


def show(result, ngroups, mark, error):
    if result is None:
        out = 'F'
    else:
        start, end, caps = result
        spans = ['%d-%d' % caps[n] if n in caps else 'u' for n in range(1, ngroups + 1)]
        out = ' '.join(['M', str(start), str(end)] + spans)
    return '%s|%s|%s' % (out, mark, error)


def count_groups(t):
    kind = t[0]
    if kind in ('seq', 'alt'):
        return sum(count_groups(i) for i in t[1])
    if kind == 'group':
        return (1 if t[1] else 0) + count_groups(t[2])
    if kind in ('quant', 'atomic'):
        return count_groups(t[1])
    if kind == 'look':
        return count_groups(t[2])
    return 0


def number_groups(t, counter):
    """The tree with its capturing groups numbered left to right."""
    kind = t[0]
    if kind in ('seq', 'alt'):
        return (kind, [number_groups(i, counter) for i in t[1]])
    if kind == 'group':
        n = None
        if t[1]:
            counter[0] += 1
            n = counter[0]
        return ('group', n, number_groups(t[2], counter))
    if kind == 'quant':
        return ('quant', number_groups(t[1], counter)) + t[2:]
    if kind == 'atomic':
        return ('atomic', number_groups(t[1], counter))
    if kind == 'look':
        return ('look', t[1], number_groups(t[2], counter))
    return t


def cases(seed, count):
    rnd = random.Random(seed)
    gen = Gen(rnd)
    made = 0
    while made < count:
        tree = number_groups(gen.pattern(), [0])
        n = count_groups(tree)
        pattern = '(?:' + text(tree) + '|(*FAIL))'
        for _ in range(3):
            subject = ''.join(rnd.choice('abc') for _ in range(rnd.randint(0, 6)))
            yield tree, n, pattern, subject
            made += 1


def check_against_re(seed, count):
    """Patterns without verbs: the model must agree with python3's re."""
    bad = 0
    for tree, n, pattern, subject in cases(seed, count * 4):
        if has_verb(tree):
            continue
        result, _, _ = model(tree, subject, n)
        m = re.search(text(tree), subject)
        want = None
        if m:
            want = (m.start(), m.end(), {i: m.span(i) for i in range(1, n + 1) if m.span(i) != (-1, -1)})
        if result != want:
            bad += 1
            print('model and re differ: /%s/ %r: %r %r' % (text(tree), subject, result, want), file=sys.stderr)
    return bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--count', type=int, default=300)
    ap.add_argument('--check', action='store_true')
    args = ap.parse_args()
    sys.setrecursionlimit(20000)
    if args.check:
        sys.exit(1 if check_against_re(args.seed, args.count) else 0)
    for tree, n, pattern, subject in cases(args.seed, args.count):
        result, mark, error = model(tree, subject, n)
        print('%s\t%s\t%s' % (pattern, subject, show(result, n, mark, error)))


if __name__ == '__main__':
    main()
