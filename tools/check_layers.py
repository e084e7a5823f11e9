#!/usr/bin/env python3
"""Holds the source tree's layer rules (src/README.md).

Usage: check_layers.py SOURCE_DIR [ZARN_BINARY]    check; exit 1 on a finding
       check_layers.py --list SOURCE_DIR [BINARY]  print every finding
       check_layers.py --prune SOURCE_DIR BINARY   drop the listed exceptions
                                                   that no longer occur

Findings, one line each ("<kind> <subject>"):

  upward   FILE -> HEADER   a file of src/ includes a header of a higher layer
                            (other than the interpreter-wide headers)
  prefix   FILE NAME        an exported Zarn_<prefix>_ function defined in a
                            file whose name does not start with <prefix>
  internal FILE -> HEADER   an internal header included outside its component
  unmarked HEADER           an internal header that does not keep its
                            declarations hidden (ZARN_INTERNAL or a hidden
                            visibility block)
  export   SYMBOL           a C++ (mangled) symbol exported by the binary
  cname    SYMBOL           an exported C function without a system prefix
  generated FILE            a committed file saying it is generated, with no
                            build statement running a generator or check
                            that names it (or a folder holding it) by path
  relative FILE -> HEADER   an include spelled relative to the file ("../")
  unguarded HEADER          a layer header without the guard that refuses it
                            outside the interpreter and zarn.h
  module FILE -> HEADER     an extension module including an interpreter
                            header other than zarn.h, xsub.h, xs_*.h
  foreign FILE -> HEADER    an extension module including a header of
                            another module's folder (ext/, dist/ or dual/
                            <Name>); code that modules share is an xs_*.h

tools/layers_allow.txt lists the findings that are known, each under a
comment giving the reason, and its own length ("# entries: N").  The check
fails on a finding that is not listed, on a listed one that no longer
occurs, and when the list's length differs from its count line: adding an
exception means raising the count in the same commit.
"""
import os
import re
import subprocess
import sys

LAYERS = ["base", "value", "io", "compile", "vm", "regex", "ops", "interp", "compat"]
# The interpreter-wide state every layer reads: the globals, the save and
# temps stacks, the current op and the current statement.
SHARED_HEADERS = {"interp/interp.h", "vm/scope.h", "vm/run.h", "compile/cop.h"}
# Exported C names that carry a system prefix.
C_PREFIXES = ("Zarn", "ZN_", "ZarnIO", "boot_", "S_", "XS_", "main", "_", "zarn_")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def source_files(src):
    for layer in LAYERS:
        folder = os.path.join(src, layer)
        for name in sorted(os.listdir(folder)):
            if name.endswith((".cpp", ".h")):
                yield layer, name, os.path.join(folder, name)


def header_layer(header):
    head = header.split("/", 1)[0]
    return head if head in LAYERS and "/" in header else None


def resolve_include(src, path, header):
    """The header a quoted include names, as src/-relative path: looked up
    beside the including file first, then on the include path (src/), as the
    compiler does.  None when it is not a file of src/ (a generated header)."""
    for base in (os.path.dirname(path), src):
        full = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(full):
            rel = os.path.relpath(full, src)
            return None if rel.startswith("..") else rel.replace(os.sep, "/")
    return None


def includes(src):
    """(layer, file name, include as written, header as src/-relative path)."""
    for layer, name, path in source_files(src):
        text = open(path, encoding="utf-8", errors="replace").read()
        for header in INCLUDE.findall(text):
            yield layer, name, header, resolve_include(src, path, header)


def relative_includes(src):
    """Includes spelled relative to the file instead of by layer path."""
    for layer, name, header, resolved in includes(src):
        if resolved and ".." in header.split("/"):
            yield f"relative {layer}/{name} -> {header}"


def upward_includes(src):
    for layer, name, header, resolved in includes(src):
        target = header_layer(resolved) if resolved else None
        if target is None or resolved in SHARED_HEADERS:
            continue
        if LAYERS.index(target) > LAYERS.index(layer):
            yield f"upward {layer}/{name} -> {resolved}"


# Internal headers whose component is wider than their name.
COMPONENT_OF = {
    "pp.h": "pp_",                  # the operator files
    "op_sub_internal.h": "op",      # the op-tree compiler
    "regcomp_internal.h": "reg",    # the pattern engine, compiler and matcher
    "regexec_internal.h": "reg",
}


def component_of(header_name):
    """The component an internal header belongs to: its files' common prefix."""
    return COMPONENT_OF.get(header_name, header_name[: -len("_internal.h")])


def unmarked_internal_headers(src):
    """Internal headers whose declarations are not kept out of the exports."""
    for layer, name, path in source_files(src):
        if name.endswith("_internal.h") or name == "pp.h":
            text = open(path, encoding="utf-8", errors="replace").read()
            if "ZARN_INTERNAL" not in text and "visibility push(hidden)" not in text:
                yield f"unmarked {layer}/{name}"


def internal_headers(src):
    for layer, name, header, resolved in includes(src):
        if not resolved or "/" not in resolved:
            continue
        folder, hname = resolved.split("/", 1)
        if not (hname.endswith("_internal.h") or hname == "pp.h"):
            continue
        component = component_of(hname)
        same_component = folder == layer and (
            name.startswith(component) or name == hname)
        if not same_component:
            yield f"internal {layer}/{name} -> {resolved}"


MODULE_TREES = ("ext", "dist", "dual")
# What a module may include of the interpreter: the module face at the top
# of src/.
MODULE_FACE = re.compile(r"^(zarn\.h|xsub\.h|xs_[\w]+\.h)$")


def module_sources(top):
    """(module folder, source path) of every extension module source; the
    module folder is the one under ext/, dist/ or dual/ (a module's parts in
    its subfolders belong to it)."""
    for tree in MODULE_TREES:
        base = os.path.join(top, tree)
        for folder, dirs, names in os.walk(base):
            dirs.sort()
            rel = os.path.relpath(folder, base)
            if rel == ".":
                continue
            module = os.path.join(base, rel.split(os.sep, 1)[0])
            for name in sorted(names):
                if name.endswith((".cpp", ".c", ".h", ".inc")):
                    yield module, os.path.join(folder, name)


def inside(path, folder):
    return os.path.commonpath([path, folder]) == folder


def module_includes(top):
    """Includes in the extension modules' sources of interpreter headers
    other than the module face (module), and of headers in another module's
    folder (foreign)."""
    src = os.path.join(top, "src")
    for module, path in module_sources(top):
        folder = os.path.dirname(path)
        text = open(path, encoding="utf-8", errors="replace").read()
        for header in INCLUDE.findall(text):
            shown = f"{os.path.relpath(path, top)} -> {header}"
            beside = os.path.normpath(os.path.join(folder, header))
            if os.path.isfile(beside):
                if not inside(beside, src):
                    if not inside(beside, module):
                        yield f"foreign {shown}"
                    continue  # the module's own file
                rel = os.path.relpath(beside, src)
            elif os.path.isfile(os.path.join(src, header)):
                rel = os.path.normpath(header)
            else:
                continue  # a generated table of the module
            if not MODULE_FACE.match(rel):
                yield f"module {shown}"


GUARD = "#if !defined(ZARN_CORE) && !defined(ZARN_H)"


def unguarded_headers(src):
    """Layer headers that compile outside the interpreter: the interpreter's
    own files define ZARN_CORE, and zarn.h (the module face) defines ZARN_H
    before it includes the layer headers it shows modules."""
    for layer, name, path in source_files(src):
        if name.endswith(".h"):
            text = open(path, encoding="utf-8", errors="replace").read()
            if "#ifndef ZARN_CORE" not in text and GUARD not in text:
                yield f"unguarded {layer}/{name}"


DEFINITION = re.compile(r"^[A-Za-z_][^;{}()#]*?\b(Zarn_([a-z][a-z0-9]*)_\w*)\s*\(", re.M)


def file_prefixes(src):
    """The prefixes that name a component: the stems of the source files and
    their parts before an underscore (sv, sv_str, pp, pp_sys, ...)."""
    stems = set()
    for _, name, _ in source_files(src):
        stem = name.rsplit(".", 1)[0]
        parts = stem.split("_")
        stems.update("_".join(parts[:k]) for k in range(1, len(parts) + 1))
    return stems - {"util", "zarn"}


def prefix_files(src):
    """Exported Zarn_<prefix>_ functions defined outside their prefix's files."""
    prefixes = file_prefixes(src)
    for layer, name, path in source_files(src):
        # compat/ keeps entry points under their older names, by design
        if not name.endswith(".cpp") or layer == "compat":
            continue
        text = open(path, encoding="utf-8", errors="replace").read()
        for m in DEFINITION.finditer(text):
            if m.group(0).lstrip().startswith(("return", "if", "while", "for", "else")):
                continue
            # a definition: the parameter list closes and a body opens
            depth, i = 0, m.end() - 1
            while i < len(text):
                c = text[i]
                if c == "(":
                    depth += 1
                elif c == ")":
                    depth -= 1
                    if depth == 0:
                        break
                i += 1
            rest = text[i + 1:i + 200].lstrip()
            while rest.startswith(("noexcept", "const", "ZARN_")):
                rest = rest.split(None, 1)[1] if " " in rest else ""
            if not rest.startswith("{"):
                continue
            fname, prefix = m.group(1), m.group(2)
            if prefix in prefixes and not name.startswith(prefix):
                yield f"prefix {layer}/{name} {fname}"


def exported_symbols(binary):
    out = subprocess.run(["nm", "-D", "--defined-only", binary],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) != 3 or parts[1] not in "TtWBDRV":
            continue
        sym = parts[2]
        if "@" in sym:
            continue  # a library's symbol the program holds a copy of
        if sym.startswith("_Z"):
            family = demangle_family(sym)
            # the standard library's templates instantiated here
            if family.startswith("std::"):
                continue
            yield f"export {family}"
        elif parts[1] in "TDBR" and not sym.startswith(C_PREFIXES):
            yield f"cname {sym}"


def demangle_family(sym):
    """A mangled name as its demangled function name, without parameters."""
    text = subprocess.run(["c++filt", sym], capture_output=True, text=True).stdout.strip()
    return text.split("(", 1)[0].replace(" ", "")


GENERATED = re.compile(r"generated|do not edit", re.I)


def generated_files(top):
    files = tracked_files(top)
    rules = generator_rules(top, files)
    for rel in files:
        if not rel.endswith((".inc", ".h", ".cpp", ".zm")) or rel.startswith("t/"):
            continue
        try:
            head = open(os.path.join(top, rel), encoding="utf-8", errors="replace").read(400)
        except OSError:
            continue
        if not GENERATED.search("\n".join(head.splitlines()[:3])):
            continue
        if not covered(rel, rules):
            yield f"generated {rel}"


def tracked_files(top):
    """The files of the checkout (git's list, or the tree when there is none)."""
    try:
        return subprocess.run(["git", "-C", top, "ls-files"], capture_output=True,
                              text=True, check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, dirs, names in os.walk(top):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            found += [os.path.relpath(os.path.join(folder, n), top) for n in names]
        return found


STATEMENT = re.compile(r"\b\w+\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)", re.S)
PATH_TOKEN = re.compile(r"(?:\$\{\w+\}/)?[\w.+-]+(?:/[\w.+-]+)*")


def generator_rules(top, files):
    """The paths (relative to the checkout) that each build statement running
    a generator or a check script names: one set per statement."""
    rules = []
    for f in files:
        if f != "CMakeLists.txt" and not f.endswith(".cmake"):
            continue
        here = os.path.dirname(f)
        for stmt in STATEMENT.finditer(open(os.path.join(top, f), encoding="utf-8").read()):
            body = stmt.group(1)
            if ".py" not in body:
                continue
            paths = set()
            for token in PATH_TOKEN.findall(body):
                if token.startswith("${"):
                    rest = token.split("}/", 1)[1]
                    # the checkout's top, or the folder of the module file
                    paths.update({rest, os.path.normpath(os.path.join(here, rest))})
                elif "/" in token or "." in token:
                    paths.add(os.path.normpath(os.path.join(here, token)))
            rules.append(paths)
    return rules


def covered(rel, rules):
    """A generator's or a check's build statement names the file by its whole
    path, or names a folder of at least two levels that holds it."""
    candidates = {rel}
    folder = os.path.dirname(rel)
    while folder.count("/") >= 1:
        candidates.add(folder)
        folder = os.path.dirname(folder)
    return any(candidates & paths for paths in rules)


COUNT_LINE = re.compile(r"^# entries: (\d+)$", re.M)


def read_allowlist(path):
    allowed = set()
    if os.path.exists(path):
        for line in open(path, encoding="utf-8"):
            line = line.strip()
            if line and not line.startswith("#"):
                allowed.add(line)
    return allowed


def declared_count(path):
    m = COUNT_LINE.search(open(path, encoding="utf-8").read()) if os.path.exists(path) else None
    return int(m.group(1)) if m else None


def count_problem(path, allowed):
    """The list carries its own length, so that growing it is a visible
    decision of the commit that does it, never a side effect."""
    declared, actual = declared_count(path), len(allowed)
    if declared is None:
        return "tools/layers_allow.txt has no '# entries: N' line: add one with its length"
    if actual > declared:
        return (f"tools/layers_allow.txt grew from {declared} to {actual} entries: "
                "mend the new finding instead; only if the exception is meant, "
                "give its reason above it and raise the '# entries:' line")
    if actual < declared:
        return (f"tools/layers_allow.txt has {actual} entries: lower its "
                f"'# entries: {declared}' line to {actual}")
    return None


def findings(top, binary):
    src = os.path.join(top, "src")
    found = []
    found += relative_includes(src)
    found += upward_includes(src)
    found += unguarded_headers(src)
    found += module_includes(top)
    found += internal_headers(src)
    found += unmarked_internal_headers(src)
    found += prefix_files(src)
    if binary:
        found += exported_symbols(binary)
    found += generated_files(top)
    return sorted(set(found))


def prune(path, found):
    """Rewrites the list without the findings that went (never adds one) and
    lowers its count to match."""
    kept = [line for line in open(path, encoding="utf-8").read().split("\n")
            if not line.strip() or line.startswith("#") or line.strip() in found]
    entries = sum(1 for line in kept if line.strip() and not line.startswith("#"))
    text = COUNT_LINE.sub(f"# entries: {entries}", "\n".join(kept))
    open(path, "w", encoding="utf-8").write(text)


def main(argv):
    mode = argv[0] if argv[:1] in (["--list"], ["--prune"]) else None
    listing = mode == "--list"
    if mode:
        argv = argv[1:]
    top = os.path.abspath(argv[0])
    binary = argv[1] if len(argv) > 1 else None
    found = findings(top, binary)
    if listing:
        print("\n".join(found))
        return 0
    allow_path = os.path.join(top, "tools", "layers_allow.txt")
    if mode == "--prune" and binary:
        prune(allow_path, set(found))
    allowed = read_allowlist(allow_path)
    new = [f for f in found if f not in allowed]
    gone = sorted(a for a in allowed if a not in found
                  and (binary or not a.startswith(("export ", "cname "))))
    for f in new:
        print(f"new finding: {f}\n    {ADVICE[f.split()[0]]}")
    for g in gone:
        print(f"no longer found, remove it from tools/layers_allow.txt: {g}")
    problem = count_problem(allow_path, allowed)
    if problem:
        print(problem)
    return 1 if new or gone or problem else 0


# What to do about each kind of finding.
ADVICE = {
    "relative": "include the header by its layer path (value/sv.h), not relative to the file",
    "upward": "move the code (or the declaration it needs) down to the lower layer, "
              "or call through the lower layer's interface (src/README.md)",
    "internal": "use the component's public header, or move the code into the component",
    "unmarked": "declare the header's functions with ZARN_INTERNAL",
    "unguarded": "add the guard '" + GUARD + "' with its #error after the include guard",
    "module": "a module includes only zarn.h, xsub.h and the xs_ headers: "
              "what it needs must be on the module face",
    "foreign": "a module includes nothing of another module's folder: put the "
               "shared code in an xs_ header of src/ (the module face)",
    "prefix": "move the function to the file of its prefix, or rename it",
    "export": "keep C++ symbols out of the exports (anonymous namespace, ZARN_INTERNAL)",
    "cname": "give the exported C function a system prefix, or make it static",
    "generated": "add the generator (or its --check) to the build, naming this file "
                 "by its path, or drop the 'generated' heading",
}


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
