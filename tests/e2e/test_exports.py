#!/usr/bin/env python3
"""libkestrel.so exports its public names only, and the programs use no others.

    python3 tests/e2e/test_exports.py --bin <build>/bin --src <repo>

Every name in the library's dynamic symbol table (nm -D --defined-only) must
be declared in the public headers (toolkit/include/kestrel): in namespace
kestrel or kestrel::channels, or a member of a class declared there, or the
type information of such a class. Then every program of the build that loads
the library may take from it only names the library exports: souk and the
example door through the public headers, the tools not at all beyond that.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

PUBLIC_SCOPES = {"kestrel", "kestrel::channels"}
PROGRAMS = ["souk", "guess-door", "kestrel-monitor", "kestrel-mkdrop", "kestrel-dsz"]


def demangled(args):
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    return subprocess.run(["c++filt"], input=out, capture_output=True, text=True, check=True).stdout


NM_LINE = re.compile(r"^\s*(?:[0-9a-f]+\s+)?([A-Za-z])\s+(.+)$")


def symbols(args):
    """The demangled names nm lists."""
    return {m.group(2) for m in map(NM_LINE.match, demangled(args).splitlines()) if m}


def public_declarations(src):
    """The identifiers and the class names of the public headers."""
    words, classes = set(), set()
    for header in glob.glob(os.path.join(src, "toolkit", "include", "kestrel", "*.h")):
        with open(header) as f:
            text = f.read()
        text = re.sub(r"//[^\n]*", "", text)
        words |= set(re.findall(r"[A-Za-z_][A-Za-z_0-9]*", text))
        classes |= set(re.findall(r"\b(?:class|struct)\s+(?:KESTREL_API\s+)?([A-Za-z_][A-Za-z_0-9]*)", text))
    return words, classes


def strip_arguments(name):
    """name without its parameter list and ABI tags."""
    depth = 0
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            name = name[:i]
            break
    return re.sub(r"\[abi:[^]]*\]", "", name)


def not_public(name, words, classes):
    """Why an exported name is not public, or None."""
    for prefix in ("typeinfo name for ", "typeinfo for "):
        if name.startswith(prefix):
            scope, _, cls = name[len(prefix):].rpartition("::")
            return None if scope in PUBLIC_SCOPES and cls in classes else "type information of a private type"
    base = strip_arguments(name)
    scope, _, last = base.rpartition("::")
    if scope.rpartition("::")[2] in classes and scope.rpartition("::")[0] in PUBLIC_SCOPES:
        return None  # a member of a public class
    if scope not in PUBLIC_SCOPES:
        return f"scope {scope or '(global)'} is not public"
    if last in words:
        return None
    return "not declared in the public headers"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    build = os.path.dirname(os.path.abspath(args.bin))
    libraries = [p for p in glob.glob(os.path.join(build, "lib*", "libkestrel.so.*.*.*")) if not os.path.islink(p)]
    if len(libraries) != 1:
        print(f"FAIL expected one libkestrel.so below {build}, found {libraries}")
        return 1
    library = libraries[0]
    words, classes = public_declarations(args.src)
    failures = []

    exported = symbols(["nm", "-D", "--defined-only", library])
    for name in sorted(exported):
        why = not_public(name, words, classes)
        if why:
            failures.append(f"libkestrel exports {name}: {why}")
    functions = [n for n in exported if "(" in n]
    if not any(n.startswith("kestrel::OUT_PUT(") for n in functions) or "kestrel::SB" not in exported:
        failures.append("libkestrel does not export OUT_PUT and SB")

    for program in PROGRAMS:
        path = os.path.join(args.bin, program)
        if not os.path.exists(path):
            failures.append(f"{program} is not built")
            continue
        needed = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
        uses_library = "libkestrel.so" in needed
        taken = {name for name in symbols(["nm", "-D", "--undefined-only", path]) if "kestrel::" in name}
        if program in ("souk", "guess-door") and not uses_library:
            failures.append(f"{program} does not load libkestrel.so")
        for name in sorted(taken - exported):
            failures.append(f"{program} takes {name}, which libkestrel does not export")

    for f in failures:
        print("FAIL", f)
    if failures:
        print(f"0 passed, {len(failures)} failed")
        return 1
    print(f"ok: libkestrel exports {len(functions)} functions and {len(exported) - len(functions)} other names,"
          f" all public; {', '.join(PROGRAMS)} take no others")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
