#!/usr/bin/env python3
"""Fails on any #include "..." in toolkit/src that runs against the layers.

A folder may include its own headers and those of the folders below it in
LAYERS; the public headers (kestrel/) and the Linux layer (platform/) lie
under every folder. Anything else is an upward or sideways arrow, reported as
file:line: from -> to.
"""
import argparse
import pathlib
import re
import sys

# Bottom to top. A folder sees every folder listed before it.
LAYERS = [
    "core",
    "util",
    "io",
    "terminal",
    "supervision",
    "console",
    "transfer",
    "session",
    "exit",
    "games",
    "door",
]
BENEATH_ALL = {"kestrel", "platform"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path, src):
    parts = path.relative_to(src).parts
    return parts[0] if len(parts) > 1 else None


def arrows(src):
    rank = {name: i for i, name in enumerate(LAYERS)}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h") or not path.is_file():
            continue
        here = folder_of(path, src)
        for number, text in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(text)
            if not m:
                continue
            target = m.group(1)
            there = target.split("/")[0] if "/" in target else None
            if there in BENEATH_ALL:
                continue
            if here not in rank:
                why = f"{here or 'the top of src'} is in no layer"
            elif there not in rank:
                why = f"{target} is in no layer"
            elif rank[there] > rank[here]:
                why = "upward"
            else:
                continue
            yield f"{path.relative_to(src.parent.parent)}:{number}: {here or 'src'} -> {there or target} ({why})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", required=True, help="the project's root")
    args = parser.parse_args()
    src = pathlib.Path(args.src) / "toolkit" / "src"
    wrong = list(arrows(src))
    for line in wrong:
        print(line)
    if wrong:
        print(f"{len(wrong)} include(s) against the layers {' < '.join(LAYERS)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
