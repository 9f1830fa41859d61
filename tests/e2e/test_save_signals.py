#!/usr/bin/env python3
"""Signals in the middle of saving an order, injected by strace into souk on a
pty at each system call of the save on the order log, the totals files, the
save's note SAVE1.PND and the door's directory.

    python3 tests/e2e/test_save_signals.py --bin <build>/bin --src <repo>

A hang-up, SIGTERM, SIGINT or SIGQUIT at any of them waits until the order
and the three totals are written, then ends the door as a lost caller (exit
status 2). SIGKILL at any of them, standing in for a crash, leaves whole
records in the log and no total counting an order the log lacks; the next
door, on another node, first mends what the killed save left (its note), so
that all three totals are the sums of the logs' records, and KESTREL.ERR
names the order once. A power loss at each call is a copy of the directory
as the kill left it, with a door started on the copy. A plain save is traced
as well: the note reaches the disk before the record, the log before the
totals change, every total before the note is emptied, and the note's new
length before the totals are let go.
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
import tempfile
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import Failed, ORDER_SCRIPT, ORDER_SAVED_STEP, check_books  # noqa: E402

FILES = ("ORDER1.LOG", "DAY.DAT", "MONTH.DAT", "YEAR.DAT", "SAVE1.PND")
TOTALS = FILES[1:4]
CALLS = ("openat", "newfstatat", "fcntl", "pread64", "pwrite64", "write", "ftruncate", "fsync", "fdatasync",
         "unlink", "close")
ENDING = (signal.SIGHUP, signal.SIGTERM, signal.SIGINT, signal.SIGQUIT)
WRITES = ("write", "pwrite64", "ftruncate", "fsync", "fdatasync", "unlink")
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

    noted = first(r"^\d+\s+write\(\d+<[^>]*SAVE1\.PND>, \"SOUK SAVE")
    note_synced = first(r"fdatasync\(\d+<[^>]*SAVE1\.PND>\) = 0", noted)
    first(rf"fsync\(\d+<{re.escape(shop)}>\) = 0", note_synced)
    record = first(r"^\d+\s+write\(\d+<[^>]*ORDER1\.LOG>")
    if record < note_synced:
        raise Failed("the record was written before the note of the save was synced")
    log_synced = first(r"fdatasync\(\d+<[^>]*ORDER1\.LOG>\) = 0", record)
    first(rf"fsync\(\d+<{re.escape(shop)}>\) = 0", log_synced)
    counting = first(r"^\d+\s+write\(\d+<[^>]*SAVE1\.PND>, \"\w", log_synced)
    counting_synced = first(r"fdatasync\(\d+<[^>]*SAVE1\.PND>\) = 0", counting)
    counted = first(r"pwrite64\(\d+<[^>]*(DAY|MONTH|YEAR)\.DAT>, \" 24", record)
    if counted < counting_synced:
        raise Failed("a total was updated before the note told of the new totals:\n" + "\n".join(lines))
    removed = first(r"ftruncate\(\d+<[^>]*SAVE1\.PND>, 0\) += 0", counted)
    removal_synced = first(r"fdatasync\(\d+<[^>]*SAVE1\.PND>\) = 0", removed)
    for name in TOTALS:
        updated = first(rf"pwrite64\(\d+<[^>]*{name}>, \" 24", record)
        synced = first(rf"fdatasync\(\d+<[^>]*{name}>\) = 0", updated)
        if removed < synced:
            raise Failed(f"the note was emptied before {name} was synced")
        unlocked = first(rf"fcntl\(\d+<[^>]*{name}>, F_OFD_SETLK, \{{l_type=F_UNLCK", updated)
        if unlocked < removal_synced:
            raise Failed(f"{name} was let go before the note's new length was on the disk")
    syncs = sum(1 for line in lines if re.search(r"\b(fsync|fdatasync)\(", line))
    return (f"note synced, record written, log synced, note told the totals, totals written and synced, note "
            f"emptied and synced, totals let go; {syncs} sync calls for a first order")


def save_points(bin_dir, root):
    """The traced calls of a save on a fresh shop, from its first look at its note on, as injection points."""
    # Each test its own shop: a second save in one would find the first's files in place.
    tag = os.path.basename(tempfile.mkdtemp(prefix="points", dir=root))
    shop, cfg = fresh_shop(bin_dir, root, os.path.join(tag, "shop"))
    trace = os.path.join(root, tag, "points.trace")
    if save_order(bin_dir, shop, cfg, strace_prefix(shop, trace, directory=True)) != 0:
        raise Failed("the save with strace did not end normally")
    calls = trace_calls(trace)
    start = next(i for i, (_, _, line) in enumerate(calls) if "SAVE1.PND" in line)
    return calls[start:]


def sums_of_logs(shop):
    """The subtotals, shipping charges and totals of every record of every node's log, summed."""
    sums = [Decimal(0)] * 3
    for name in os.listdir(shop):
        m = re.fullmatch(r"ORDER(\d+)\.LOG", name)
        if m:
            for record in shop_files.order_records(shop, int(m.group(1))):
                sums = [a + Decimal(v.strip() or "0") for a, v in zip(sums, record[-3:])]
    return sums


def books_agree(shop, where):
    """All three totals are the sums of the logs' records."""
    want = sums_of_logs(shop)
    for name in TOTALS:
        got = shop_files.read_totals(shop, name) or [0.0, 0.0, 0.0]
        if [round(Decimal(str(v)), 2) for v in got] != [round(v, 2) for v in want]:
            raise Failed(f"{where}: {name} holds {got}, the logs' records sum to {[str(v) for v in want]}")


def left_note(shop):
    """The order number of a note the killed save left written whole as far as its record, or None."""
    path = os.path.join(shop, "SAVE1.PND")
    if not os.path.exists(path):
        return None
    lines = open(path, "rb").read().decode("cp437").split("\r\n")
    return lines[1] if len(lines) > 8 and lines[7] == "LOGGED" else None


def repaired_by_next_door(bin_dir, shop, node, where):
    """The next door, on node, saves an order; then the books agree, and KESTREL.ERR names the order of the
    note the killed save left, once. Returns whether there was one to mend."""
    order = left_note(shop)
    cfg = shop_files.add_node(bin_dir, shop, node)
    if save_order(bin_dir, shop, cfg, ()) != 0:
        raise Failed(f"{where}: the next door, on node {node}, did not end normally")
    books_agree(shop, f"{where}, then an order on node {node}")
    note = os.path.join(shop, "SAVE1.PND")
    if os.path.exists(note) and os.path.getsize(note) > 0:
        raise Failed(f"{where}: the note outlived the next save")
    err_path = os.path.join(shop, "KESTREL.ERR")
    err = open(err_path, "rb").read().decode("cp437").splitlines() if os.path.exists(err_path) else []
    mended = [line for line in err if "was cut short" in line]
    if order is None and mended:
        raise Failed(f"{where}: nothing was left to mend, but KESTREL.ERR says {mended}")
    if order is not None and (len(mended) != 1 or f"order {order} in ORDER1.LOG" not in mended[0]):
        raise Failed(f"{where}: KESTREL.ERR should name order {order} once: {err}")
    return order is not None


def signalled_save(bin_dir, root, tag, call, nth, sig, after_kill=None):
    """A save with sig injected at the nth call; after a SIGKILL, after_kill(shop, where) says what came next."""
    shop, cfg = fresh_shop(bin_dir, root, tag)
    before = open(os.path.join(shop, "pcb1", "PCBOARD.SYS"), "rb").read()
    inject = f"inject={call}:signal={sig.name}:when={nth}"
    status = save_order(bin_dir, shop, cfg, strace_prefix(shop, os.devnull, inject, directory=True))
    where = f"{sig.name} at {call} #{nth}"
    if sig == signal.SIGKILL:
        records = shop_files.order_records(shop, 1)  # raises on a torn record
        sub, ship, total = shop_files.order_amounts()
        for name in TOTALS:
            got = shop_files.read_totals(shop, name) or [0.0, 0.0, 0.0]
            counted = [round(v, 2) for v in got]
            if counted not in ([0.0, 0.0, 0.0], [round(v, 2) for v in (sub, ship, total)]):
                raise Failed(f"{where}: {name} holds {counted}")
            if counted != [0.0, 0.0, 0.0] and not records:
                raise Failed(f"{where}: {name} counts an order that the log does not hold")
        return len(records), after_kill(shop, where)
    if status != 2:
        raise Failed(f"{where}: exit status {status}, expected 2 (ended as a lost caller)")
    try:
        check_books(shop, 1)
    except Failed as e:
        raise Failed(f"{where}: {e}")
    if open(os.path.join(shop, "pcb1", "PCBOARD.SYS"), "rb").read() != before:
        raise Failed(f"{where}: PCBOARD.SYS was written back")
    return 1, False


def at_each_call(bin_dir, root, runs_of):
    """The save's calls as injection points; runs_of(i, call) gives the signals for each. The results."""
    points = save_points(bin_dir, root)
    if not any(call == "fdatasync" for call, _, _ in points):
        raise Failed("the save makes no fdatasync call")
    runs = [(call, nth, sig) for i, (call, nth, _) in enumerate(points) for sig in runs_of(i, call)]
    return points, runs


def test_signals_at_each_call_of_a_save(bin_dir, root):
    points, runs = at_each_call(bin_dir, root, lambda i, call: ENDING if call in WRITES else
                                (ENDING[i % len(ENDING)],))
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        list(pool.map(lambda k: signalled_save(bin_dir, root, f"run{k}", *runs[k]), range(len(runs))))
    return (f"{len(points)} calls of a save: {len(runs)} runs with a hang-up, SIGTERM, SIGINT or SIGQUIT all "
            "saved the order whole and ended with status 2")


def killed_at_each_call(bin_dir, root, tag, after_kill):
    """tag names the shops of the runs, fresh ones for each test."""
    points, runs = at_each_call(bin_dir, root, lambda i, call: (signal.SIGKILL,))
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda k: signalled_save(bin_dir, root, f"{tag}{k}", *runs[k], after_kill),
                                range(len(runs))))
    return (f"{len(runs)} calls of a save, SIGKILL at each: whole records left "
            f"({sum(1 for r, _ in results if r)} with the order logged); {sum(1 for _, m in results if m)} "
            "notes mended, each named once in KESTREL.ERR, and the books agree")


def test_kill_at_each_call_of_a_save(bin_dir, root):
    """The next door, on another node, saves an order."""
    return killed_at_each_call(bin_dir, root, "kill",
                               lambda shop, where: repaired_by_next_door(bin_dir, shop, 2, where))


def test_power_loss_at_each_call_of_a_save(bin_dir, root):
    """The power gone at that call: the directory as the kill left it is copied (nothing of the copy is held
    by any process), and a door started on the copy saves an order on the same node."""
    def on_a_copy(shop, where):
        copy = shop + ".copy"
        shutil.copytree(shop, copy, symlinks=True, ignore=lambda d, names: [
            n for n in names if not (os.path.isdir(os.path.join(d, n)) or os.path.isfile(os.path.join(d, n)))])
        return repaired_by_next_door(bin_dir, copy, 1, f"{where}, on a copy")
    return killed_at_each_call(bin_dir, root, "power", on_a_copy)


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


TESTS = [test_save_order_on_disk, test_signals_at_each_call_of_a_save, test_kill_at_each_call_of_a_save,
         test_power_loss_at_each_call_of_a_save, test_a_torn_record_is_cut_before_the_next_order]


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
