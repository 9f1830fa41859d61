#!/usr/bin/env python3
"""--help and --version of every program, run as a user would type them.

Each answers with its own name, what it does and the toolkit's version, on
standard output with status 0, without a terminal and without any of the
door's environment. A door's --help lists every form of the caller's line; an option it does not
know, or one without its value, is refused like any other start-up.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

TIMEOUT = 15.0

# program, words of its --help that say what it does, its usage line
PROGRAMS = [
    ("souk", "shopping door", "Usage: souk [OPTION]... CONFIG-FILE"),
    ("souk-orders", "seals The Souk's card numbers", "Usage: souk-orders keygen"),
    ("guess-door", "number-guessing game door", "Usage: guess-door [OPTION]... CONFIG-FILE"),
    ("kestrel-mkdrop", "writes PCBOARD.SYS, PCBOARD.DAT and USERS", "Usage: kestrel-mkdrop [OPTION]"),
    ("kestrel-dsz", "takes the place of DSZ", "Usage: kestrel-dsz"),
    ("kestrel-monitor", "console of a running door", "Usage: kestrel-monitor"),
]

# Every form of the caller's line, as a door's --help must list them.
LINE_FORMS = ["a device (/dev/ttyS0)", "stdio", "fd:N", "tcp:HOST:PORT",
              "telnet: in front of stdio, fd:N or tcp:HOST:PORT"]

# The programs that start a door, set one up or work on its caller's line.
ON_THE_LINE = ("souk", "guess-door", "kestrel-mkdrop", "kestrel-dsz", "kestrel-monitor")

# A door's command line that it refuses: (arguments, what it says, status).
DOOR_LINES = [
    (["--helpx"], "Option: --helpx, not known", 3),
    (["--HELP", "SOUK.CFG"], "Option: --HELP, not known", 3),
    (["SOUK.CFG", "--line"], "Option: --line needs a value (LINE)", 3),
    ([], "Configuration file (.CFG) parameter is missing", 3),
    (["--node", "2"], "Configuration file (.CFG) parameter is missing", 3),
]


class Failed(Exception):
    pass


def run(path, args, cwd):
    # No environment at all, no terminal: what a BBS's door menu or a shell script may give.
    return subprocess.run([path, *args], cwd=cwd, env={}, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=TIMEOUT)


def toolkit_version(src):
    text = open(os.path.join(src, "CMakeLists.txt")).read()
    m = re.search(r"project\(kestrel VERSION ([0-9.]+)", text)
    if not m:
        raise Failed("no project version in CMakeLists.txt")
    return m.group(1)


def check_program(path, name, does, usage, version, cwd):
    mark = f"(KESTREL {version})"
    r = run(path, ["--version"], cwd)
    out = r.stdout.decode()
    if r.returncode != 0 or not out.startswith(name) or mark not in out or out.count("\n") != 1:
        raise Failed(f"{name} --version: status {r.returncode}, {out!r} {r.stderr.decode()!r}")
    r = run(path, ["--help"], cwd)
    out = r.stdout.decode()
    first = out.split("\n", 1)[0]
    if r.returncode != 0 or not first.startswith(name) or mark not in first:
        raise Failed(f"{name} --help: status {r.returncode}, first line {first!r}")
    said = (does, usage, *LINE_FORMS) if name in ON_THE_LINE else (does, usage)
    # The help wraps its lines: a form may run over a line end.
    flat = " ".join(out.split())
    for text in said:
        if text not in flat:
            raise Failed(f"{name} --help does not say {text!r}:\n{out}")
    if r.stderr:
        raise Failed(f"{name} --help wrote to standard error: {r.stderr.decode()!r}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--src", required=True)
    a = p.parse_args()
    a.bin = os.path.abspath(a.bin)
    try:
        version = toolkit_version(a.src)
        with tempfile.TemporaryDirectory(prefix="kestrel-info-") as cwd:
            for name, does, usage in PROGRAMS:
                check_program(os.path.join(a.bin, name), name, does, usage, version, cwd)
            if os.listdir(cwd):
                raise Failed(f"--help or --version left files: {os.listdir(cwd)}")
        with tempfile.TemporaryDirectory(prefix="kestrel-info-") as cwd:
            for args, said, status in DOOR_LINES:
                r = run(os.path.join(a.bin, "souk"), args, cwd)
                text = (r.stdout + r.stderr).decode()
                if r.returncode != status or said not in text:
                    raise Failed(f"souk {' '.join(args)}: status {r.returncode}, {text!r}")
        print("--help and --version: ok")
        return 0
    except Failed as e:
        print(f"FAILED: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
