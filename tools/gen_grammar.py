#!/usr/bin/env python3
"""Builds the parser tables of the language's grammar.

Usage: gen_grammar.py BISON GRAMMAR.y OUTDIR
       gen_grammar.py --check-actions BISON GRAMMAR.y ACTIONS.cpp STAMP

Runs bison on the grammar, reads the packed LALR(1) tables out of the C file
bison writes (and the value kind of every symbol and the rules out of its XML
report), and writes OUTDIR/grammar_tables.h: constexpr arrays that the
table-driven parser in src/compile/zarny.cpp reads, and a named constant for
every rule and nonterminal.  The parser function bison generates is not used.
The header is rewritten only when its text changes.

A rule's constant is named after the rule itself (`rule::binary_expr__term_
ADD_OP_term`), so the actions, which name their rules by these constants,
follow a rule when rules are inserted or reordered, and stop compiling when a
rule they name changes or goes.  With --check-actions (a build step) the
generator also fails when a rule has no reachable action: every rule's
constant must be a case label (in code, not in a comment) of the handler that
`Reduction::run` in ACTIONS.cpp sends the rule's nonterminal to.  It then
touches STAMP.
"""

import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# bison's array name -> (our name, element type)
TABLES = [
    ("yytranslate", "grammar_token_map", "U8"),
    ("yyr1", "grammar_rule_lhs", "U8"),
    ("yyr2", "grammar_rule_length", "U8"),
    ("yydefact", "grammar_default_action", "U8"),
    ("yydefgoto", "grammar_default_goto", "I16"),
    ("yypact", "grammar_action_base", "I16"),
    ("yypgoto", "grammar_goto_base", "I16"),
    ("yytable", "grammar_packed", "I16"),
    ("yycheck", "grammar_check", "I16"),
    ("yystos", "grammar_accessing_symbol", "U8"),
]

DEFINES = ["YYFINAL", "YYLAST", "YYNTOKENS", "YYNNTS", "YYNRULES", "YYNSTATES",
           "YYPACT_NINF", "YYTABLE_NINF"]

# The highest token code the lexer returns.
LAST_TOKEN_CODE = 328

# Value kinds by type tag: 0 and 1 integers, 2 ops, 3 strings.
KIND_OF_TAG = {"": 0, "ival": 1, "opval": 2, "pval": 3}


def die(msg):
    sys.stderr.write("gen_grammar.py: %s\n" % msg)
    sys.exit(1)


def run_bison(bison, grammar, workdir):
    c_file = os.path.join(workdir, "grammar.c")
    xml_file = os.path.join(workdir, "grammar.xml")
    # The rules carry no code, so bison's checks of $$ and of default actions
    # (category "other") do not apply; conflicts are errors through %expect.
    cmd = [bison, "-Wall", "-Wno-other", "-Werror", "--xml=" + xml_file,
           "-o", c_file, grammar]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        die("bison failed:\n" + proc.stderr)
    with open(c_file) as f:
        return f.read(), ET.parse(xml_file)


def parse_array(c_text, name):
    m = re.search(r"static const \w+ %s\[\] =\s*\{([^}]*)\};" % name, c_text)
    if not m:
        die("array %s not found in bison's output" % name)
    return [int(v) for v in m.group(1).replace("\n", " ").split(",") if v.strip()]


def parse_define(c_text, name):
    m = re.search(r"#define %s\s+\(?(-?\d+)\)?" % name, c_text)
    if not m:
        die("constant %s not found in bison's output" % name)
    return int(m.group(1))


def value_kinds(tree, nsymbols):
    kinds = [None] * nsymbols
    kinds[2] = 1  # the undefined terminal, which the report does not list
    for node in tree.iter():
        if node.tag not in ("terminal", "nonterminal"):
            continue
        number = int(node.get("symbol-number"))
        tag = node.get("type") or ""
        if tag not in KIND_OF_TAG:
            die("unknown type tag <%s> on %s" % (tag, node.get("name")))
        kind = KIND_OF_TAG[tag]
        # The driver's own terminals (end, error, undefined) and the accept
        # symbol carry integers.
        if node.tag == "nonterminal" and tag == "":
            kind = 1
        if node.tag == "terminal" and number <= 2:
            kind = 1
        kinds[number] = kind
    if None in kinds:
        die("symbol %d has no value kind" % kinds.index(None))
    return kinds


# Names for the character terminals in rule constants.
CHAR_NAMES = {
    "{": "lbrace", "}": "rbrace", "[": "lbracket", "]": "rbracket", "(": "lparen",
    ")": "rparen", "-": "minus", "+": "plus", "$": "dollar", "@": "at", "%": "percent",
    "*": "star", "&": "amp", ";": "semi", ",": "comma", "?": "question", ":": "colon",
    "!": "bang", "~": "tilde",
}


def symbol_word(name):
    if len(name) == 3 and name[0] == name[2] == "'":
        if name[1] not in CHAR_NAMES:
            die("no name for the character terminal %s" % name)
        return CHAR_NAMES[name[1]]
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
        die("symbol %s cannot name a rule" % name)
    return name


def grammar_rules(tree):
    """[(number, lhs, constant name)] for the rules after the accept rule,
    numbered as the packed tables number them (bison's report counts from 0,
    the tables from 1)."""
    rules = []
    for node in tree.iter("rule"):
        number = int(node.get("number")) + 1
        lhs = node.find("lhs").text
        if lhs == "$accept":
            continue
        rhs = [symbol_word(s.text) for s in node.find("rhs") if s.tag == "symbol"]
        name = "%s__%s" % (lhs, "_".join(rhs) if rhs else "empty")
        rules.append((number, lhs, name))
    names = [name for _, _, name in rules]
    if len(set(names)) != len(names):
        die("two rules have the same name")
    return rules


def code_only(text):
    """The text with its comments and string and character literals blanked
    out (line breaks kept), so that only code is searched."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def function_bodies(code):
    """{name: body} of every `void Reduction::name()` definition."""
    bodies = {}
    for m in re.finditer(r"\bvoid\s+Reduction::(\w+)\s*\(\s*\)\s*\{", code):
        depth, i = 1, m.end()
        while depth and i < len(code):
            depth += {"{": 1, "}": -1}.get(code[i], 0)
            i += 1
        bodies[m.group(1)] = code[m.end():i - 1]
    return bodies


def handler_of_nonterminal(run_body):
    """{nonterminal: handler} from the dispatch in run(): each group of
    `case nt::X:` labels ends with `return handler();`."""
    handlers, pending = {}, []
    for m in re.finditer(r"\bcase\s+nt::(\w+)\s*:|\breturn\s+(\w+)\s*\(\s*\)\s*;", run_body):
        if m.group(1):
            pending.append(m.group(1))
        else:
            for nonterminal in pending:
                handlers[nonterminal] = m.group(2)
            pending = []
    return handlers


def check_actions(rules, actions_path):
    """Every rule's constant is a case label of the handler that run()
    sends the rule's nonterminal to: a label in a comment, in another
    handler or in no handler is never reached."""
    with open(actions_path) as f:
        code = code_only(f.read())
    bodies = function_bodies(code)
    if "run" not in bodies:
        die("%s has no Reduction::run dispatch" % actions_path)
    handler_of = handler_of_nonterminal(bodies.pop("run"))
    labels = {h: set(re.findall(r"\bcase\s+rule::(\w+)\s*:", body)) for h, body in bodies.items()}
    where = {}
    for handler, names in labels.items():
        for name in names:
            where.setdefault(name, []).append(handler)
    problems = []
    for number, lhs, name in rules:
        handler = handler_of.get(lhs)
        if handler is None:
            problems.append("%d %s: run() sends its nonterminal %s to no handler" % (number, name, lhs))
        elif handler not in labels:
            problems.append("%d %s: run() sends %s to %s, which is not defined" % (number, name, lhs, handler))
        elif name not in labels[handler]:
            elsewhere = where.get(name)
            if elsewhere:
                problems.append("%d %s: its action is in %s, but run() sends %s to %s" %
                                (number, name, ", ".join(sorted(elsewhere)), lhs, handler))
            else:
                problems.append("%d %s: no action (no case label in %s)" % (number, name, handler))
    if problems:
        die("rules without a reachable action in %s:\n  %s" % (actions_path, "\n  ".join(problems)))
    known = {name for _, _, name in rules}
    unknown = set(where) - known
    unknown |= set(re.findall(r"\brule::(\w+)", code)) - known
    if unknown:
        die("actions name rules the grammar does not have: %s" % ", ".join(sorted(unknown)))


def token_map(values):
    """The map for codes 0 to 328; bison may add codes above the last token,
    which map to the undefined terminal as every higher code does."""
    if any(v != 2 for v in values[LAST_TOKEN_CODE + 1:]):
        die("a token code above %d is in use" % LAST_TOKEN_CODE)
    return values[:LAST_TOKEN_CODE + 1]


def symbol_names(tree, nsymbols):
    names = [""] * nsymbols
    names[2] = "$undefined"
    for node in tree.iter():
        if node.tag in ("terminal", "nonterminal"):
            names[int(node.get("symbol-number"))] = node.get("name")
    return names


def format_array(ctype, name, values, comment):
    lines = ["// %s" % comment,
             "inline constexpr %s %s[%d] = {" % (ctype, name, len(values))]
    for i in range(0, len(values), 12):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + 12]) + ",")
    lines.append("};")
    return "\n".join(lines)


COMMENTS = {
    "grammar_token_map": "terminal of each token code 0..328; higher codes are terminal 2",
    "grammar_rule_lhs": "nonterminal each rule derives (rule 0 unused)",
    "grammar_rule_length": "number of right-side symbols of each rule",
    "grammar_default_action": "rule to reduce per state when the packed table has no entry; 0 error",
    "grammar_default_goto": "state after a reduction per nonterminal (from YYNTOKENS)",
    "grammar_action_base": "offset of each state's row in the packed table",
    "grammar_goto_base": "offset of each nonterminal's column in the packed table",
    "grammar_packed": "> 0 state to enter; < 0 rule to reduce, negated; 0 or TABLE_NINF error",
    "grammar_check": "terminal (actions) or state (gotos) each packed entry belongs to",
    "grammar_accessing_symbol": "symbol whose shift or goto enters each state",
}


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--check-actions":
        bison, grammar, actions, stamp = sys.argv[2:]
        with tempfile.TemporaryDirectory() as work:
            _, tree = run_bison(bison, grammar, work)
        check_actions(grammar_rules(tree), actions)
        with open(stamp, "w") as f:
            f.write("every rule has an action\n")
        return
    if len(sys.argv) != 4:
        die("usage: gen_grammar.py BISON GRAMMAR.y OUTDIR")
    bison, grammar, outdir = sys.argv[1:]
    with tempfile.TemporaryDirectory() as work:
        c_text, tree = run_bison(bison, grammar, work)

    consts = {name: parse_define(c_text, name) for name in DEFINES}
    nsymbols = consts["YYNTOKENS"] + consts["YYNNTS"]
    kinds = value_kinds(tree, nsymbols)
    names = symbol_names(tree, nsymbols)

    out = ["// Generated by tools/gen_grammar.py from tools/grammar.y: do not edit.",
           "#ifndef ZARN_GRAMMAR_TABLES_H",
           "#define ZARN_GRAMMAR_TABLES_H",
           "",
           '#include "base/zarn_types.h"',
           "",
           "namespace grammar {",
           ""]
    for name in DEFINES:
        out.append("inline constexpr int %s = %d;" % (name, consts[name]))
    out.append("")
    for bison_name, name, ctype in TABLES:
        values = parse_array(c_text, bison_name)
        if name == "grammar_token_map":
            values = token_map(values)
        out.append(format_array(ctype, name, values, COMMENTS[name]))
        out.append("")
    out.append(format_array("I32", "grammar_value_kind", kinds,
                            "value kind per symbol: 0/1 integer, 2 op, 3 string"))
    out.append("")
    out.append("// Symbol names, for diagnostics and tests.")
    out.append("inline constexpr const char* grammar_symbol_name[%d] = {" % nsymbols)
    for n in names:
        out.append('    "%s",' % n.replace("\\", "\\\\").replace('"', '\\"'))
    out.append("};")
    out.append("")
    rules = grammar_rules(tree)
    if len(rules) != consts["YYNRULES"] - 1:
        die("the report lists %d rules, the tables %d" % (len(rules), consts["YYNRULES"] - 1))
    out.append("// Each rule by name: its left side, two underscores, its right side.")
    out.append("namespace rule {")
    for number, _, name in rules:
        out.append("inline constexpr int %s = %d;" % (name, number))
    out.append("}  // namespace rule")
    out.append("")
    out.append("// Each nonterminal by name, numbered as grammar_rule_lhs gives them.")
    out.append("namespace nt {")
    for number in range(consts["YYNTOKENS"], nsymbols):
        if not names[number].startswith("$"):
            out.append("inline constexpr int %s = %d;" % (names[number], number))
    out.append("}  // namespace nt")
    out.append("")
    out.append("}  // namespace grammar")
    out.append("")
    out.append("#endif")
    text = "\n".join(out) + "\n"

    os.makedirs(outdir, exist_ok=True)
    path = os.path.join(outdir, "grammar_tables.h")
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
