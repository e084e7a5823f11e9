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


with tempfile.TemporaryDirectory() as work:
    expect("the real grammar", check(grammar, actions, work), True)

    with open(grammar) as f:
        text = f.read()
    anchor = "    | ELLIPSIS_STMT\n"
    if anchor not in text:
        sys.exit("the grammar no longer has the rule the planted one goes after")
    planted = os.path.join(work, "inserted.y")
    with open(planted, "w") as f:
        f.write(text.replace(anchor, anchor + "    | ELLIPSIS_STMT ELLIPSIS_STMT\n", 1))
    expect("a rule inserted without its action", check(planted, actions, work), False,
           "term__ELLIPSIS_STMT_ELLIPSIS_STMT")

    with open(actions) as f:
        code = f.read()
    removed = "case rule::term__ELLIPSIS_STMT:"
    if removed not in code:
        sys.exit("the actions no longer have the case the planted breakage removes")
    cut = os.path.join(work, "cut.cpp")
    with open(cut, "w") as f:
        f.write(code.replace(removed, "", 1))
    expect("an action removed", check(grammar, cut, work), False, "term__ELLIPSIS_STMT")

for line in failures:
    print("FAIL " + line)
sys.exit(1 if failures else 0)
