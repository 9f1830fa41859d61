#!/usr/bin/env python3
"""Fails on any #include "..." in toolkit/src that runs against the layers,
on any call of a public procedure defined in a folder above the caller, and
on any write to a folder's state from outside that folder.

A folder may include its own headers and those of the folders below it in
LAYERS; the public headers (kestrel/) and the Linux layer (platform/) lie
under every folder. Anything else is an upward or sideways arrow, reported as
file:line: from -> to. The public headers declare procedures that folders at
every height define: a call of one defined above the caller is an upward
arrow too, hidden behind the header. A folder's state (its *_state struct)
is changed only by its own code; the others call the folder.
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
    "games",
    "transfer",
    "session",
    "exit",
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


API_NAME = re.compile(r"KESTREL_API\s+[\w:<>&*\s]*?\b([A-Za-z_]\w*)\s*\(")


def public_procedures(include):
    names = set()
    for header in sorted(include.glob("*.h")):
        names.update(API_NAME.findall(header.read_text(errors="replace")))
    return names


def code_lines(path):
    """The file's lines without // comments and string literals."""
    for line in path.read_text(errors="replace").splitlines():
        line = re.sub(r'"(?:[^"\\]|\\.)*"', '""', line)
        yield line.split("//", 1)[0]


def upward_calls(src, include):
    rank = {name: i for i, name in enumerate(LAYERS)}
    names = public_procedures(include)
    files = [p for p in sorted(src.rglob("*.cpp")) if folder_of(p, src) in rank]
    # Where each procedure is defined: a line that names it with its
    # parameters and opens its body.
    home = {}
    for path in files:
        text = "\n".join(code_lines(path))
        for name in names:
            if re.search(r"^[\w:<>&*\s]*\b" + name + r"\s*\([^;{()]*(?:\([^()]*\)[^;{()]*)*\)\s*(?:const\s*)?\{", text, re.M):
                home.setdefault(name, folder_of(path, src))
    for path in files:
        here = folder_of(path, src)
        above = [n for n, f in home.items() if rank[f] > rank[here]]
        if not above:
            continue
        call = re.compile(r"(?<![\w.>])(?:kestrel::|channels::)?(" + "|".join(above) + r")\s*\(")
        for number, line in enumerate(code_lines(path), 1):
            for m in call.finditer(line):
                yield (f"{path.relative_to(src.parent.parent)}:{number}: {here} -> {home[m.group(1)]} "
                       f"(calls {m.group(1)}, defined above)")


# Each folder's state, by the name of its struct's one instance.
STATE_OWNERS = {
    "terminal_state": "terminal",
    "console_state": "console",
    "supervision_state": "supervision",
    "session_state": "session",
    "exit_state": "exit",
}
_STATE = r"\b(" + "|".join(STATE_OWNERS) + r")"
STATE_WRITES = [
    # an assignment, compound or whole: x_state.FIELD = ..., x_state = ...
    re.compile(_STATE + r"(?:\.[A-Z_]+)?\s*(?:[-+*/|&^]|<<|>>)?=(?!=)"),
    re.compile(_STATE + r"\.[A-Z_]+\s*(?:\+\+|--)"),
    re.compile(r"(?:\+\+|--)\s*(?:detail::)?" + _STATE + r"\.[A-Z_]+"),
    # a change through a member: x_state.FIELD.clear(), .push_back(...)
    re.compile(_STATE + r"\.[A-Z_]+\.(?:clear|erase|push_back|pop_back|append|insert|assign|resize|swap)\s*\("),
]


def foreign_state_writes(src):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".h") or not path.is_file():
            continue
        here = folder_of(path, src)
        for number, line in enumerate(code_lines(path), 1):
            for pattern in STATE_WRITES:
                for m in pattern.finditer(line):
                    owner = STATE_OWNERS[m.group(1)]
                    if owner != here:
                        yield (f"{path.relative_to(src.parent.parent)}:{number}: {here or 'src'} -> {owner} "
                               f"(writes {m.group(1)}; call the {owner} folder)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", required=True, help="the project's root")
    args = parser.parse_args()
    src = pathlib.Path(args.src) / "toolkit" / "src"
    wrong = (list(arrows(src)) + list(upward_calls(src, src.parent / "include" / "kestrel")) +
             list(foreign_state_writes(src)))
    for line in wrong:
        print(line)
    if wrong:
        print(f"{len(wrong)} arrow(s) against the layers {' < '.join(LAYERS)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
