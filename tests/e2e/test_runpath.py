#!/usr/bin/env python3
"""The loader never looks for libraries in the working directory.

    python3 tests/e2e/test_runpath.py --bin <build>/bin --src <repo>

Every ELF file of the build (programs and libkestrel), and of an installation
made from it with `cmake --install`, may carry only RUNPATH or RPATH
elements that are absolute or start at $ORIGIN: an empty or relative element
makes the loader search the directory a door happens to run in, which a
caller's upload or another local user can fill. Then each program is loaded
(LD_TRACE_LOADED_OBJECTS, nothing runs) in a directory holding a bogus copy
of every library it needs: none of them may be taken.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

DYNAMIC = re.compile(r"\((RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[(.*)\]")
NEEDED = re.compile(r"\(NEEDED\)\s+Shared library: \[(.*)\]")


def elf_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in ("CMakeFiles", "Testing")]
        for name in filenames:
            path = os.path.join(dirpath, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path


def dynamic_section(path):
    return subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout


def bad_elements(path):
    """The search path elements of path that depend on the working directory."""
    bad = []
    for kind, value in DYNAMIC.findall(dynamic_section(path)):
        for element in value.split(":"):
            if not (element.startswith("/") or element.startswith("$ORIGIN") or element.startswith("${ORIGIN}")):
                bad.append(f"{kind} element {element!r} in [{value}]")
    return bad


def taken_from(path, cwd):
    """Libraries the loader would take from cwd when loading path there."""
    needed = NEEDED.findall(dynamic_section(path))
    for name in needed:
        with open(os.path.join(cwd, name), "wb") as f:
            f.write(b"not a library\n")
    env = dict(os.environ, LD_TRACE_LOADED_OBJECTS="1")
    env.pop("LD_LIBRARY_PATH", None)
    run = subprocess.run([path], cwd=cwd, env=env, capture_output=True, text=True, timeout=30)
    for name in needed:
        os.unlink(os.path.join(cwd, name))
    trace = run.stdout + run.stderr
    if run.returncode != 0 or "not a library" in trace or "too short" in trace or cwd in trace:
        return [line.strip() for line in trace.splitlines() if "=>" not in line or cwd in line] or [trace.strip()]
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    build = os.path.dirname(os.path.abspath(args.bin))
    failures = []
    root = tempfile.mkdtemp(prefix="kestrel-runpath-")
    try:
        prefix = os.path.join(root, "prefix")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, check=True,
                       timeout=120)
        trees = {"build": build, "installed": prefix}
        checked = 0
        for label, tree in trees.items():
            for path in elf_files(tree):
                checked += 1
                where = f"{label} {os.path.relpath(path, tree)}"
                failures += [f"{where}: {b}" for b in bad_elements(path)]
                if os.access(path, os.X_OK) and not path.endswith(".so") and ".so." not in path:
                    cwd = os.path.join(root, "cwd")
                    os.makedirs(cwd, exist_ok=True)
                    failures += [f"{where}: loaded from the working directory: {t}" for t in taken_from(path, cwd)]
        if not any(True for _ in elf_files(prefix)):
            failures.append("the installation holds no ELF file")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    if failures:
        print(f"0 passed, {len(failures)} failed")
        return 1
    print(f"ok: {checked} ELF files of the build and the installation search no working directory")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
