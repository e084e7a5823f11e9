#!/usr/bin/env python3
"""The build's check that every grammar rule has an action, tried on the
real grammar and on planted breakage: a rule inserted without an action, and,
for the grammar's first and its last rule, the action's case label removed,
left only in a comment, or moved into the handler of another part of the
grammar, where the dispatch never sends the rule.

Usage: actions_check.py GEN_GRAMMAR.py BISON GRAMMAR.y ACTIONS.cpp
"""
import os
import re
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


sys.path.insert(0, os.path.dirname(os.path.abspath(gen)))
import gen_grammar  # noqa: E402  (the generator's own reading of the grammar)


def first_and_last_rules(work):
    _, tree = gen_grammar.run_bison(bison, grammar, work)
    rules = gen_grammar.grammar_rules(tree)
    return [(lhs, name) for _, lhs, name in (rules[0], rules[-1])]


def handler_of(lhs):
    """The handler run() sends the nonterminal to, read from its dispatch."""
    with open(actions) as f:
        text = f.read()
    run = text[text.index("void Reduction::run()"):]
    m = re.search(r"case nt::%s:.*?return (\w+)\(\);" % lhs, run, re.S)
    if not m:
        sys.exit("run() no longer dispatches %s" % lhs)
    return m.group(1)


def moved_label(text, name, own_handler):
    """The text with the case label of name moved to the top of the switch
    of the first handler other than its own."""
    text = text.replace("case rule::%s:" % name, "", 1)
    for m in re.finditer(r"void Reduction::(\w+)\(\) \{\n    switch \(r\) \{\n", text):
        if m.group(1) not in (own_handler, "run"):
            return text[:m.end()] + "    case rule::%s: break;\n" % name + text[m.end():]
    sys.exit("no other handler to move an action into")


def planted_actions(work, label, edit):
    with open(actions) as f:
        text = f.read()
    planted = edit(text)
    if planted == text:
        sys.exit("the planted breakage %r changed nothing" % label)
    path = os.path.join(work, re.sub(r"\W+", "_", label) + ".cpp")
    with open(path, "w") as f:
        f.write(planted)
    return path


with tempfile.TemporaryDirectory() as work:
    expect("the real grammar", check(grammar, actions, work), True)

    anchor = "    | ELLIPSIS_STMT\n"
    inserted = planted_copy(grammar, anchor, anchor + "    | ELLIPSIS_STMT ELLIPSIS_STMT\n",
                            work, "inserted.y")
    expect("a rule inserted without its action", check(inserted, actions, work), False,
           "term__ELLIPSIS_STMT_ELLIPSIS_STMT")

    cut = planted_copy(actions, "case rule::term__ELLIPSIS_STMT:", "", work, "cut.cpp")
    expect("an action removed", check(grammar, cut, work), False, "term__ELLIPSIS_STMT")

    planted = 0
    for which, (lhs, name) in zip(("first", "last"), first_and_last_rules(work)):
        label_text = "case rule::%s:" % name
        own = handler_of(lhs)
        plants = {
            "removed": lambda t: t.replace(label_text, "", 1),
            "only in a comment": lambda t: t.replace(label_text, "// " + label_text, 1),
            "moved to another handler": lambda t: moved_label(t, name, own),
        }
        for how, edit in plants.items():
            label = "the %s rule's action %s" % (which, how)
            expect(label, check(grammar, planted_actions(work, label, edit), work), False, name)
            planted += 1
    if planted != 6:
        failures.append("%d of the 6 planted actions were tried" % planted)

for line in failures:
    print("FAIL " + line)
sys.exit(1 if failures else 0)
