#!/usr/bin/env python3
"""A small mutation pass: changes one operator or constant at a time in the
money, exit-path and drop-file code, rebuilds the unit tests and runs them.
A mutant that no test notices is printed as a survivor.

    tests/mutation/mutate.py [--build DIR] [--jobs N] [GROUP...]

GROUP is money, exit or dropfiles (default: all). The build directory must
already be configured (make build). Sources are restored after each mutant,
also on Ctrl-C. Not part of make test: a full pass takes the better part of
an hour.
"""
import argparse
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

GROUPS = {
    "money": ["toolkit/src/util/numbers.cpp", "souk/stores.cpp", "souk/order.cpp", "souk/order_record.cpp",
              "souk/sales_totals.cpp"],
    "exit": ["toolkit/src/exit/exit.cpp", "toolkit/src/exit/failure_handler.cpp"],
    "dropfiles": [
        "toolkit/src/session/door32_sys.cpp",
        "toolkit/src/session/door_sys.cpp",
        "toolkit/src/session/dorinfo_def.cpp",
        "toolkit/src/session/text_drop_file.cpp",
    ],
}
TEST_BINARIES = ["toolkit_tests", "souk_tests"]
# Whole transfers and long runs: seconds each, and none of them is about
# these files' arithmetic.
SLOW_TESTS = "-DszForms.*:Zmodem.*:RunBatchFiles.*:Orders.TenThousand*"
# Constants are mutated where they are amounts and sizes, not message numbers.
CONSTANTS_IN = {"toolkit/src/util/numbers.cpp", "souk/stores.cpp", "souk/sales_totals.cpp"}

# (name, pattern, replacement); each match is one mutant.
OPERATORS = [
    ("== to !=", r"==", "!="),
    ("!= to ==", r"!=", "=="),
    ("< to <=", r"(?<=\s)<(?=\s)", "<="),
    ("<= to <", r"(?<=\s)<=(?=\s)", "<"),
    ("> to >=", r"(?<=\s)>(?=\s)", ">="),
    (">= to >", r"(?<=\s)>=(?=\s)", ">"),
    ("+ to -", r"(?<=\s)\+(?=\s)", "-"),
    ("- to +", r"(?<=\s)-(?=\s)", "+"),
    ("&& to ||", r"&&", "||"),
    ("|| to &&", r"\|\|", "&&"),
    ("true to false", r"\btrue\b", "false"),
    ("false to true", r"\bfalse\b", "true"),
    ("n to n+1", r"(?<![\w.])([0-9]+)(?![\w.])", None),
]

STRING = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')
SKIP = re.compile(r"^\s*(#|//|static_assert|assert\(|constexpr int16_t Loc)")


def code_spans(line):
    """The parts of a line outside string literals and a trailing comment."""
    cut = line.find("//")
    body = line if cut < 0 else line[:cut]
    spans, at = [], 0
    for m in STRING.finditer(body):
        spans.append((at, m.start()))
        at = m.end()
    spans.append((at, len(body)))
    return spans


def mutants(path):
    operators = [op for op in OPERATORS if op[2] is not None or path in CONSTANTS_IN]
    with open(os.path.join(ROOT, path)) as f:
        lines = f.read().split("\n")
    for no, line in enumerate(lines):
        if SKIP.match(line):
            continue
        for start, end in code_spans(line):
            for name, pattern, repl in operators:
                for m in re.finditer(pattern, line[start:end]):
                    a, b = start + m.start(), start + m.end()
                    new = str(int(m.group(1)) + 1) if repl is None else repl
                    yield no, name, line[:a] + new + line[b:]


def run(cmd, timeout):
    try:
        return subprocess.run(cmd, cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return -1


def default_signals():
    # A pass run in the background inherits SIGINT and SIGQUIT ignored; the
    # signal tests need them as a door gets them.
    for sig in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_DFL)


def tests_pass(build, jobs, verbose=False):
    """Every unit test binary, sharded over jobs processes; False at the first failure."""
    def shard(binary, index):
        env = dict(os.environ, GTEST_TOTAL_SHARDS=str(jobs), GTEST_SHARD_INDEX=str(index))
        try:
            out = subprocess.run([os.path.join(build, "bin", binary), "--gtest_brief=1",
                                  "--gtest_filter=" + SLOW_TESTS], cwd=build, env=env, stdin=subprocess.DEVNULL,
                                 preexec_fn=default_signals,
                                 capture_output=True, text=True, timeout=120)
            if out.returncode != 0 and verbose:
                print(out.stdout[-3000:], out.stderr[-3000:], file=sys.stderr)
            return out.returncode == 0
        except subprocess.TimeoutExpired:
            return False
    with concurrent.futures.ThreadPoolExecutor(jobs * len(TEST_BINARIES)) as pool:
        results = [pool.submit(shard, b, i) for b in TEST_BINARIES for i in range(jobs)]
        return all(r.result() for r in results)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("groups", nargs="*", choices=[[], *GROUPS], default=[])
    args = ap.parse_args()
    groups = args.groups or list(GROUPS)
    build_cmd = ["cmake", "--build", args.build, "-j", str(args.jobs), "--target", *TEST_BINARIES]
    if run(build_cmd, 600) != 0:
        sys.exit("mutate.py: the unmutated build fails; fix that first")
    if not tests_pass(args.build, args.jobs, verbose=True):
        sys.exit("mutate.py: the unmutated tests fail; fix that first")
    print("| group | file | mutants | killed | survived |")
    print("|---|---|---|---|---|")
    survivors = []
    for group in groups:
        for path in GROUPS[group]:
            full = os.path.join(ROOT, path)
            with open(full) as f:
                original = f.read()
            lines = original.split("\n")
            total = killed = 0
            try:
                for no, name, new in list(mutants(path)):
                    mutated = lines[:no] + [new] + lines[no + 1:]
                    with open(full, "w") as f:
                        f.write("\n".join(mutated))
                    total += 1
                    # A mutant that does not compile counts as killed.
                    if run(build_cmd, 600) != 0 or not tests_pass(args.build, args.jobs):
                        killed += 1
                    else:
                        survivors.append((group, path, no + 1, name, lines[no].strip()))
                        print(f"  survived: {path}:{no + 1} {name}: {lines[no].strip()}", file=sys.stderr,
                              flush=True)
            finally:
                with open(full, "w") as f:
                    f.write(original)
                # Back to the file's own time would leave a stale object; a rebuild puts it right.
                os.utime(full, (time.time(), time.time()))
            print(f"| {group} | {path} | {total} | {killed} | {total - killed} |", flush=True)
    run(build_cmd, 600)
    if survivors:
        print("\nSurvivors:")
        for group, path, no, name, text in survivors:
            print(f"- {path}:{no} ({name}): `{text}`")


if __name__ == "__main__":
    main()
