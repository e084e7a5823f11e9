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
                            rule or check that makes it from its source

tools/layers_allow.txt lists the findings that are known, each under a
comment giving the reason.  The check fails on a finding that is not listed,
and on a listed one that no longer occurs, so the list can only shrink.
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


def upward_includes(src):
    for layer, name, path in source_files(src):
        text = open(path, encoding="utf-8", errors="replace").read()
        for header in INCLUDE.findall(text):
            target = header_layer(header)
            if target is None or header in SHARED_HEADERS:
                continue
            if LAYERS.index(target) > LAYERS.index(layer):
                yield f"upward {layer}/{name} -> {header}"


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
    for layer, name, path in source_files(src):
        text = open(path, encoding="utf-8", errors="replace").read()
        for header in INCLUDE.findall(text):
            if "/" not in header:
                continue
            folder, hname = header.split("/", 1)
            if not (hname.endswith("_internal.h") or hname == "pp.h"):
                continue
            component = component_of(hname)
            same_component = folder == layer and (
                name.startswith(component) or name == hname)
            if not same_component:
                yield f"internal {layer}/{name} -> {header}"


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
    build_files = [f for f in files if f == "CMakeLists.txt" or f.endswith(".cmake")]
    rules = "".join(open(os.path.join(top, f), encoding="utf-8").read()
                    for f in build_files)
    for rel in files:
        if not rel.endswith((".inc", ".h", ".cpp", ".zm")) or rel.startswith("t/"):
            continue
        try:
            head = open(os.path.join(top, rel), encoding="utf-8", errors="replace").read(400)
        except OSError:
            continue
        if not GENERATED.search("\n".join(head.splitlines()[:3])):
            continue
        if not covered(top, rel, rules):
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


def covered(top, rel, rules):
    """A build rule or a check names the file, a folder above it, or (in the
    module file of its own folder) its name."""
    path = rel
    while path:
        if path in rules:
            return True
        path = os.path.dirname(path)
    module = os.path.join(top, os.path.dirname(rel), "module.cmake")
    return os.path.exists(module) and os.path.basename(rel) in open(module).read()


def read_allowlist(path):
    allowed = set()
    if os.path.exists(path):
        for line in open(path, encoding="utf-8"):
            line = line.strip()
            if line and not line.startswith("#"):
                allowed.add(line)
    return allowed


def findings(top, binary):
    src = os.path.join(top, "src")
    found = []
    found += upward_includes(src)
    found += internal_headers(src)
    found += unmarked_internal_headers(src)
    found += prefix_files(src)
    if binary:
        found += exported_symbols(binary)
    found += generated_files(top)
    return sorted(set(found))


def prune(path, found):
    """Rewrites the list without the findings that went (never adds one)."""
    kept = [line for line in open(path, encoding="utf-8").read().split("\n")
            if not line.strip() or line.startswith("#") or line.strip() in found]
    open(path, "w", encoding="utf-8").write("\n".join(kept))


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
        print(f"new finding: {f}")
    for g in gone:
        print(f"no longer found, remove it from tools/layers_allow.txt: {g}")
    return 1 if new or gone else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
