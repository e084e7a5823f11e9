#!/usr/bin/env python3
"""The build's check that every grammar rule has an action, tried on the
real grammar and on planted breakage: a rule inserted without an action, and
an action removed.

Usage: actions_check.py GEN_GRAMMAR.py BISON GRAMMAR.y ACTIONS.cpp
"""
import os
import subprocess
import sys
import tempfile

gen, bison, grammar, actions = sys.argv[1:]
failures = []


def check(grammar_path, actions_path, work):
    stamp = os.path.join(work, "stamp")
    proc = subprocess.run([sys.executable, gen, "--check-actions", bison, grammar_path,
                           actions_path, stamp], capture_output=True, text=True)
    return proc.returncode, proc.stderr


def expect(label, result, ok, needle=None):
    status, err = result
    if (status == 0) != ok or (needle and needle not in err):
        failures.append("%s: exit %d, %r" % (label, status, err))


def planted_copy(path, old, new, work, name):
    """A copy of the file at path with old replaced by new, in work."""
    with open(path) as f:
        text = f.read()
    if old not in text:
        sys.exit("%s no longer has the text the planted breakage changes: %r" % (path, old))
    copy = os.path.join(work, name)
    with open(copy, "w") as f:
        f.write(text.replace(old, new, 1))
    return copy


with tempfile.TemporaryDirectory() as work:
    expect("the real grammar", check(grammar, actions, work), True)

    anchor = "    | ELLIPSIS_STMT\n"
    inserted = planted_copy(grammar, anchor, anchor + "    | ELLIPSIS_STMT ELLIPSIS_STMT\n",
                            work, "inserted.y")
    expect("a rule inserted without its action", check(inserted, actions, work), False,
           "term__ELLIPSIS_STMT_ELLIPSIS_STMT")

    cut = planted_copy(actions, "case rule::term__ELLIPSIS_STMT:", "", work, "cut.cpp")
    expect("an action removed", check(grammar, cut, work), False, "term__ELLIPSIS_STMT")

for line in failures:
    print("FAIL " + line)
sys.exit(1 if failures else 0)
