#!/usr/bin/env python3
"""Generate the op-type tables from tools/optable.txt.

Usage: gen_optable.py TABLE OUTDIR

Writes into OUTDIR:
  opnames.h         enum optype (OP_NULL ... OP_CUSTOM, OP_max) and MAXO
  pp_proto.h        extern "C" declarations of every run and check function
                    the table names
  optable.cpp       ZN_op_name, ZN_op_desc, ZN_opargs (read-only) and the
                    writable ZN_check and ZN_ppaddr, zero until filled
  optable_funcs.cpp Zarn_init_op_tables(), which fills ZN_check and ZN_ppaddr;
                    it refers to every run and check function, so it is built
                    only once they all exist

A file is rewritten only when its text changes, so an unchanged table does not
cause a rebuild.  Any malformed row stops the generator with its line number.
"""

import os
import re
import sys

FLAG_BITS = {
    "M": 1,    # OA_MARK
    "F": 2,    # OA_FOLDCONST
    "S": 4,    # OA_RETSCALAR
    "T": 8,    # OA_TARGET
    "I": 16,   # OA_RETINTEGER
    "O": 32,   # OA_OTHERINT
    "D": 64,   # OA_DANGEROUS
    "G": 128,  # OA_DEFGV
    "L": 256,  # OA_TARGLEX
}
OPERAND_KINDS = {"S": 1, "L": 2, "A": 3, "H": 4, "C": 5, "F": 6, "R": 7}
OA_OPTIONAL = 8
OCSHIFT = 9
OASHIFT = 13
MAX_CLASS = 13

IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
NAME = re.compile(r"^[a-z][a-z0-9_]*$")


class TableError(Exception):
    pass


class Row:
    def __init__(self, lineno, num, name, cls, flags, operands, check, run, desc):
        self.lineno = lineno
        self.num = num
        self.name = name
        self.cls = cls
        self.flags = flags
        self.operands = operands
        self.check = check
        self.run = run
        self.desc = desc

    def opargs(self):
        word = 0
        for letter in self.flags:
            word |= FLAG_BITS[letter]
        word |= self.cls << OCSHIFT
        for i, kind in enumerate(self.operands):
            word += kind << (OASHIFT + 4 * i)
        return word

    def check_function(self):
        return "Zarn_ck_" + self.check

    def run_function(self):
        return self.run if self.run else "Zarn_pp_" + self.name


def unquote(text, lineno):
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        raise TableError(f"line {lineno}: description must be a double-quoted string")
    out = []
    body = text[1:-1]
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            if i + 1 >= len(body) or body[i + 1] not in '"\\':
                raise TableError(f"line {lineno}: only \\\" and \\\\ may be escaped")
            out.append(body[i + 1])
            i += 2
            continue
        if c == '"':
            raise TableError(f"line {lineno}: unescaped double quote in description")
        out.append(c)
        i += 1
    return "".join(out)


def parse_flags(text, lineno):
    if text == "-":
        return ""
    for letter in text:
        if letter not in FLAG_BITS:
            raise TableError(f"line {lineno}: unknown flag letter {letter!r}")
    if len(set(text)) != len(text):
        raise TableError(f"line {lineno}: repeated flag letter in {text!r}")
    if "L" in text and "T" not in text:
        raise TableError(f"line {lineno}: flag L needs flag T")
    return text


def parse_operands(text, lineno):
    if text == "-":
        return []
    kinds = []
    for item in text.split(","):
        optional = item.endswith("?")
        letter = item[:-1] if optional else item
        if letter not in OPERAND_KINDS:
            raise TableError(f"line {lineno}: unknown operand kind {item!r}")
        kinds.append(OPERAND_KINDS[letter] | (OA_OPTIONAL if optional else 0))
    return kinds


def parse_row(line, lineno):
    parts = line.split(None, 7)
    if len(parts) != 8:
        raise TableError(f"line {lineno}: expected 8 columns, found {len(parts)}")
    num, name, cls, flags, operands, check, run, desc = parts
    if not num.isdigit():
        raise TableError(f"line {lineno}: op number {num!r} is not a number")
    if not NAME.match(name):
        raise TableError(f"line {lineno}: bad op name {name!r}")
    if not cls.isdigit() or int(cls) > MAX_CLASS:
        raise TableError(f"line {lineno}: op class {cls!r} is not 0 to {MAX_CLASS}")
    if not IDENT.match(check):
        raise TableError(f"line {lineno}: bad check function name {check!r}")
    if run != "-" and not (IDENT.match(run) and run.startswith("Zarn_")):
        raise TableError(f"line {lineno}: bad run function name {run!r}")
    row = Row(lineno, int(num), name, int(cls), parse_flags(flags, lineno),
              parse_operands(operands, lineno), check,
              None if run == "-" else run, unquote(desc.rstrip(), lineno))
    if row.opargs() >= 1 << 32:
        raise TableError(f"line {lineno}: operands do not fit the 32-bit word")
    return row


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            stripped = line.strip()
            if not stripped or stripped.startswith("#"):
                continue
            rows.append(parse_row(stripped, lineno))
    check_table(rows)
    return rows


def check_table(rows):
    if not rows:
        raise TableError("the table has no rows")
    names = {}
    for index, row in enumerate(rows):
        if row.num != index:
            raise TableError(f"line {row.lineno}: op number {row.num}, expected {index}")
        if row.name in names:
            raise TableError(f"line {row.lineno}: op name {row.name!r} already on line "
                             f"{names[row.name]}")
        names[row.name] = row.lineno
    # The integer variant of an op flagged O sits right after it.
    for index, row in enumerate(rows):
        if "O" in row.flags:
            follower = rows[index + 1] if index + 1 < len(rows) else None
            if follower is None or follower.name != "i_" + row.name:
                raise TableError(f"line {row.lineno}: {row.name} is flagged O but the next "
                                 f"op is not i_{row.name}")
    if len(rows) >= 1 << 9:
        raise TableError("more op types than the 9-bit type field holds")


def c_string(text):
    out = ['"']
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif " " <= c <= "~":
            out.append(c)
        else:
            raise TableError(f"description holds a non-printable character {c!r}")
    out.append('"')
    return "".join(out)


HEADER = "// Generated by tools/gen_optable.py from tools/optable.txt: do not edit.\n"


def gen_opnames(rows):
    out = [HEADER, "#ifndef ZARN_OPNAMES_H\n#define ZARN_OPNAMES_H\n\n",
           '#include "base/zarn_types.h"\n\n',
           "// Op type numbers: OP_ plus the op name in upper case.\n",
           "enum optype : U16 {\n"]
    for row in rows:
        out.append(f"    OP_{row.name.upper()} = {row.num},\n")
    out.append(f"    OP_max = {len(rows)},\n}};\n\n")
    out.append("// Number of op types: the size of every op-type table.\n")
    out.append(f"constexpr unsigned MAXO = {len(rows)};\n\n#endif\n")
    return "".join(out)


def unique(names):
    seen = set()
    result = []
    for name in names:
        if name not in seen:
            seen.add(name)
            result.append(name)
    return result


def gen_proto(rows):
    out = [HEADER, "#ifndef ZARN_PP_PROTO_H\n#define ZARN_PP_PROTO_H\n\n",
           '#include "base/zarn_types.h"\n\n', 'extern "C" {\n\n// Run functions.\n']
    for name in unique(row.run_function() for row in rows):
        out.append(f"OP* {name}(void);\n")
    out.append("\n// Check functions.\n")
    for name in unique(row.check_function() for row in rows):
        out.append(f"OP* {name}(OP* o);\n")
    out.append("\n}\n\n#endif\n")
    return "".join(out)


def gen_tables(rows):
    n = len(rows)
    out = [HEADER, '#include "compile/op.h"\n#include "pp_proto.h"\n\nextern "C" {\n\n']
    out.append(f"const char* const ZN_op_name[{n}] = {{\n")
    for row in rows:
        out.append(f"    {c_string(row.name)},\n")
    out.append("};\n\n")
    out.append(f"const char* const ZN_op_desc[{n}] = {{\n")
    for row in rows:
        out.append(f"    {c_string(row.desc)},\n")
    out.append("};\n\n")
    out.append(f"const U32 ZN_opargs[{n}] = {{\n")
    for row in rows:
        out.append(f"    0x{row.opargs():08x},  // {row.num} {row.name}\n")
    out.append("};\n\n")
    out.append("// The check and run function of every op type; modules may replace entries\n"
               "// (Zarn_init_op_tables() puts the built-in ones back).\n")
    out.append(f"Zarn_check_t ZN_check[{n}] = {{\n")
    for row in rows:
        out.append(f"    {row.check_function()},  // {row.num} {row.name}\n")
    out.append("};\n\n")
    out.append(f"Zarn_ppaddr_t ZN_ppaddr[{n}] = {{\n")
    for row in rows:
        out.append(f"    {row.run_function()},  // {row.num} {row.name}\n")
    out.append("};\n\n}\n")
    return "".join(out)


def gen_funcs(rows):
    n = len(rows)
    out = [HEADER, '#include "compile/op.h"\n#include "pp_proto.h"\n\n',
           f"static constexpr Zarn_check_t S_builtin_check[{n}] = {{\n"]
    for row in rows:
        out.append(f"    {row.check_function()},  // {row.num} {row.name}\n")
    out.append("};\n\n")
    out.append(f"static constexpr Zarn_ppaddr_t S_builtin_ppaddr[{n}] = {{\n")
    for row in rows:
        out.append(f"    {row.run_function()},  // {row.num} {row.name}\n")
    out.append("};\n\n")
    out.append("// Puts the built-in check and run function of every op type into the\n"
               "// writable tables, undoing any replacement a module made.\n"
               'extern "C" void Zarn_init_op_tables(void) {\n'
               "    for (unsigned type = 0; type < MAXO; type++) {\n"
               "        ZN_check[type] = S_builtin_check[type];\n"
               "        ZN_ppaddr[type] = S_builtin_ppaddr[type];\n"
               "    }\n"
               "}\n")
    return "".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def run(argv, name, outputs_of):
    """The command line of a generator, TABLE OUTDIR: outputs_of(table) gives
    the text of each file to write into OUTDIR by its name."""
    if len(argv) != 3:
        sys.stderr.write(f"usage: {name}.py TABLE OUTDIR\n")
        return 2
    table, outdir = argv[1], argv[2]
    try:
        outputs = outputs_of(table)
    except (TableError, OSError) as e:
        sys.stderr.write(f"{name}: {table}: {e}\n")
        return 1
    os.makedirs(outdir, exist_ok=True)
    for file_name, text in outputs.items():
        write_if_changed(os.path.join(outdir, file_name), text)
    return 0


def outputs(table):
    rows = read_table(table)
    return {
        "opnames.h": gen_opnames(rows),
        "pp_proto.h": gen_proto(rows),
        "optable.cpp": gen_tables(rows),
        "optable_funcs.cpp": gen_funcs(rows),
    }


def main(argv):
    return run(argv, "gen_optable", outputs)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
