#!/usr/bin/env python3
"""Signals in the middle of saving an order, injected by strace into souk on a
pty at each system call of the save on the order log and the totals files.

    python3 tests/e2e/test_save_signals.py --bin <build>/bin --src <repo>

A hang-up, SIGTERM, SIGINT or SIGQUIT at any of them waits until the order
and the three totals are written, then ends the door as a lost caller (exit
status 2). SIGKILL at any of them, standing in for a crash, leaves whole
records in the log and no total counting an order the log lacks. A plain
save is traced as well: the log reaches the disk (fdatasync) before any
total changes, and every total is synced, with the directory of each new file
(fsync).
A record that a crash cut short while it was written is taken off before
the next order goes into the log.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import Failed, ORDER_SCRIPT, ORDER_SAVED_STEP, check_books  # noqa: E402

FILES = ("ORDER1.LOG", "DAY.DAT", "MONTH.DAT", "YEAR.DAT")
CALLS = ("openat", "newfstatat", "fcntl", "pread64", "pwrite64", "write", "fsync", "fdatasync", "close")
ENDING = (signal.SIGHUP, signal.SIGTERM, signal.SIGINT, signal.SIGQUIT)
WRITES = ("write", "pwrite64", "fsync", "fdatasync")
TRACE_LINE = re.compile(r"^\d+\s+(\w+)\((.*)$")


def fresh_shop(bin_dir, root, name):
    shop = os.path.join(root, name)
    shop_files.make_shop(shop)
    return shop, shop_files.add_node(bin_dir, shop, 1)


def strace_prefix(shop, trace, inject=None, directory=False):
    """strace limited to the save's files (as the door names them and by full
    path), and to the shop's directory when asked."""
    prefix = ["strace", "-f", "-qq", "-y", "-o", trace, "-e", "trace=" + ",".join(CALLS)]
    for name in FILES:
        prefix += ["-P", name, "-P", os.path.join(shop, name)]
    if directory:
        prefix += ["-P", shop]
    if inject:
        prefix += ["-e", inject]
    return prefix


def end(door):
    """The traced door and strace with it (one process group)."""
    if door.proc.poll() is None:
        try:
            os.killpg(door.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        door.proc.wait()
    door.hang_up()


def traced_env():
    """The leak checker of a sanitizer build cannot run under strace."""
    asan = os.environ.get("ASAN_OPTIONS")
    return {"ASAN_OPTIONS": asan + ":detect_leaks=0"} if asan else {}


def save_order(bin_dir, shop, cfg, prefix):
    """Places the order and leaves unless the door ends first; returns its exit status."""
    door = shop_files.Door(bin_dir, shop, cfg, env=traced_env(), prefix=prefix)
    try:
        shop_files.run_script(door, ORDER_SCRIPT[:ORDER_SAVED_STEP])
        try:
            shop_files.run_script(door, ORDER_SCRIPT[ORDER_SAVED_STEP:])
        except Failed:
            pass  # the line closed: the door ended after the save
        return door.wait(20)
    finally:
        end(door)


def trace_calls(path):
    """(call, its count among the traced calls of that name, the line) for each traced call."""
    seen = {}
    calls = []
    with open(path) as f:
        for line in f:
            m = TRACE_LINE.match(line)
            if not m or m.group(1) not in CALLS:
                continue
            seen[m.group(1)] = seen.get(m.group(1), 0) + 1
            calls.append((m.group(1), seen[m.group(1)], line.strip()))
    return calls


def test_save_order_on_disk(bin_dir, root):
    """The plain save, traced: the order of writes and syncs."""
    shop, cfg = fresh_shop(bin_dir, root, "plain")
    trace = os.path.join(root, "plain.trace")
    # The directory too, for the syncs of its new entries.
    status = save_order(bin_dir, shop, cfg, strace_prefix(shop, trace, directory=True))
    if status != 0:
        raise Failed(f"a plain save: exit status {status}")
    check_books(shop, 1)
    lines = [line for _, _, line in trace_calls(trace)]

    def first(pattern, after=-1):
        for i, line in enumerate(lines):
            if i > after and re.search(pattern, line):
                return i
        raise Failed(f"the save's trace has no {pattern!r} after line {after}; it ends:\n" + "\n".join(lines[-12:]))

    record = first(r"^\d+\s+write\(\d+<[^>]*ORDER1\.LOG>")
    log_synced = first(r"fdatasync\(\d+<[^>]*ORDER1\.LOG>\) = 0", record)
    first(rf"fsync\(\d+<{re.escape(shop)}>\) = 0", log_synced)
    counted = first(r"pwrite64\(\d+<[^>]*(DAY|MONTH|YEAR)\.DAT>, \" 24", record)
    if counted < log_synced:
        raise Failed("a total was updated before the order log was synced:\n" + "\n".join(lines))
    for name in FILES[1:]:
        updated = first(rf"pwrite64\(\d+<[^>]*{name}>, \" 24", record)
        synced = first(rf"fdatasync\(\d+<[^>]*{name}>\) = 0", updated)
        closed = first(rf"close\(\d+<[^>]*{name}>\)", updated)
        if closed < synced:
            raise Failed(f"{name} was closed before it was synced")
    syncs = sum(1 for line in lines if re.search(r"\b(fsync|fdatasync)\(", line))
    return (f"record written, log synced, then the totals written and synced; {syncs} sync calls "
            "for a first order (log, three totals, the directory of each new file)")


def save_points(bin_dir, root):
    """The traced calls of a save on a fresh shop, as injection points."""
    shop, cfg = fresh_shop(bin_dir, root, "points")
    trace = os.path.join(root, "points.trace")
    if save_order(bin_dir, shop, cfg, strace_prefix(shop, trace)) != 0:
        raise Failed("the save with strace did not end normally")
    return trace_calls(trace)


def signalled_save(bin_dir, root, tag, call, nth, sig):
    shop, cfg = fresh_shop(bin_dir, root, tag)
    before = open(os.path.join(shop, "pcb1", "PCBOARD.SYS"), "rb").read()
    inject = f"inject={call}:signal={sig.name}:when={nth}"
    status = save_order(bin_dir, shop, cfg, strace_prefix(shop, os.devnull, inject))
    where = f"{sig.name} at {call} #{nth}"
    if sig == signal.SIGKILL:
        records = shop_files.order_records(shop, 1)  # raises on a torn record
        sub, ship, total = shop_files.order_amounts()
        for name in FILES[1:]:
            got = shop_files.read_totals(shop, name) or [0.0, 0.0, 0.0]
            counted = [round(v, 2) for v in got]
            if counted not in ([0.0, 0.0, 0.0], [round(v, 2) for v in (sub, ship, total)]):
                raise Failed(f"{where}: {name} holds {counted}")
            if counted != [0.0, 0.0, 0.0] and not records:
                raise Failed(f"{where}: {name} counts an order that the log does not hold")
        return len(records)
    if status != 2:
        raise Failed(f"{where}: exit status {status}, expected 2 (ended as a lost caller)")
    try:
        check_books(shop, 1)
    except Failed as e:
        raise Failed(f"{where}: {e}")
    if open(os.path.join(shop, "pcb1", "PCBOARD.SYS"), "rb").read() != before:
        raise Failed(f"{where}: PCBOARD.SYS was written back")
    return 1


def test_signals_at_each_call_of_a_save(bin_dir, root):
    points = save_points(bin_dir, root)
    if not any(call == "fdatasync" for call, _, _ in points):
        raise Failed("the save makes no fdatasync call")
    runs = []
    for i, (call, nth, _) in enumerate(points):
        signals = ENDING if call in WRITES else (ENDING[i % len(ENDING)],)
        runs += [(call, nth, sig) for sig in (*signals, signal.SIGKILL)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        futures = [pool.submit(signalled_save, bin_dir, root, f"run{k}", call, nth, sig)
                   for k, (call, nth, sig) in enumerate(runs)]
        results = [f.result() for f in futures]
    ending = sum(1 for _, _, sig in runs if sig != signal.SIGKILL)
    killed = [r for (_, _, sig), r in zip(runs, results) if sig == signal.SIGKILL]
    return (f"{len(points)} calls of a save: {ending} runs with a hang-up, SIGTERM, SIGINT or SIGQUIT all saved "
            f"the order whole and ended with status 2; {len(killed)} runs with SIGKILL left whole records and "
            f"consistent totals ({killed.count(1)} with the order logged, {killed.count(0)} without)")


def torn_then_saved(bin_dir, root, cut):
    """Two orders with the first bytes of a record after the first, as a crash in its write leaves them."""
    shop, cfg = fresh_shop(bin_dir, root, f"torn{cut}")
    log = os.path.join(shop, FILES[0])
    for order in (1, 2):
        if save_order(bin_dir, shop, cfg, ()) != 0:
            raise Failed(f"order {order} did not end normally")
        if order == 1:
            record = open(log, "rb").read()
            with open(log, "ab") as f:
                f.write(record[:cut])
    try:
        check_books(shop, 2)
    except Failed as e:
        raise Failed(f"a torn record of {len(record[:cut])} bytes: {e}")
    return len(record[:cut]), len(record)


def test_a_torn_record_is_cut_before_the_next_order(bin_dir, root):
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda cut: torn_then_saved(bin_dir, root, cut), (7, 150, -2, -1)))
    return (f"torn records of {', '.join(str(torn) for torn, _ in results)} bytes of {results[0][1]} taken off; "
            "the next order follows the whole one")


TESTS = [test_save_order_on_disk, test_signals_at_each_call_of_a_save, test_a_torn_record_is_cut_before_the_next_order]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    if not shutil.which("strace"):
        print("FAIL save_signals: strace is not installed")
        print("0 passed, 1 failed")
        return 1
    return shop_files.run_tests("save-signals", TESTS, bin_dir, lambda test, root: test(bin_dir, root))


if __name__ == "__main__":
    sys.exit(main())
