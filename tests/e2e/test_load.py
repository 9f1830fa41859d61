#!/usr/bin/env python3
"""Load: N souk doors on N nodes at once, each with a scripted caller on its
own pty placing two orders, all saving into the same DAY, MONTH and YEAR.DAT.
The callers are bench/load_caller processes, each driving its share of the
doors from one poll() loop and timing every save from the key that starts it
to the read that brings the order number.

    python3 tests/e2e/test_load.py --bin <build>/bin --src <repo> [--nodes N]

Default 10 nodes (CI); bench/run.sh runs 1000. Up to 255 nodes the doors
read PCBOARD.SYS, which holds the node in one byte; past that they read
DOOR32.SYS, as from a BBS that writes it. The callers come in two waves
on the same shop: in the first, each node's first save creates its order
log; the second is the next caller on every node, with the logs in place.
Checks that every door ended normally, that every order is in its node's
log, that the totals are exactly the sum of all orders, and that no save
waited beyond the lock wait. Prints the wall time and the median and
slowest save of each wave. Then one door saves while
another node holds MONTH.DAT: it sleeps until the lock is let go, and takes
it then.
"""
import argparse
import fcntl
import os
import struct
import shutil
import subprocess
import sys
import tempfile
import time
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import Failed, ORDER_SCRIPT, ORDER_SAVED_STEP  # noqa: E402

ORDERS = 2
# Callers per node, one after the other: the first wave makes the logs.
WAVES = 2
# The door waits up to 15 s for a busy totals file.
LOCK_RETRY_LIMIT = 15.0
# Doors per process of callers, at most.
DOORS_PER_CALLER = 50

# Two orders: after the first, R)esume shopping leads back to the map.
SCRIPT = (ORDER_SCRIPT[:20] + [("Select Option (C, D, E, L, R)? ", "R\r")] + ORDER_SCRIPT[1:20] + ORDER_SCRIPT[20:])
SAVE_KEYS = [ORDER_SAVED_STEP - 1, 20 + ORDER_SAVED_STEP - 1]  # indices whose key starts a save


def expected_totals(count):
    """The totals after count equal orders: exact sums of the amounts."""
    return [float(Decimal(f"{a:.2f}") * count) for a in shop_files.order_amounts()]


class LoadResult:
    """waves: the save times of each wave; wall: each wave's wall time."""
    def __init__(self, problems, waves, wall, processes):
        self.problems, self.waves, self.wall, self.processes = problems, waves, wall, processes


def kind_for(node_count):
    """PCBOARD.SYS holds a node in one byte: a larger run is a BBS that writes DOOR32.SYS."""
    return "PCBOARD" if node_count <= MAX_SYS_NODE else "DOOR32"


def caller_command(bin_dir, shop, cfgs):
    steps = []
    for what, typed in SCRIPT:
        steps += ["--step", what, typed or ""]
    return [os.path.join(bin_dir, "load_caller"), "--souk", os.path.join(bin_dir, "souk"), "--shop", shop,
            "--saves", ",".join(map(str, SAVE_KEYS)), "--timeout", "60", *steps, "--", *cfgs]


def run_callers(bin_dir, shop, cfgs, processes, kind):
    """Starts the callers, lets all their doors go at once; returns the wall
    time and each process's report lines (or the problem with it)."""
    env = dict(os.environ, KESTREL=kind)
    callers = [subprocess.Popen(caller_command(bin_dir, shop, cfgs[k::processes]), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
               for k in range(processes)]
    try:
        for c in callers:
            if c.stdout.readline().strip() != "ready":
                raise Failed(f"load_caller did not start: {c.stderr.read().strip()}")
        t0 = time.monotonic()
        for c in callers:
            c.stdin.write("go\n")
            c.stdin.flush()
        reports = []
        for c in callers:
            try:
                out, err = c.communicate(timeout=240)
            except subprocess.TimeoutExpired:
                reports.append((None, "a process of callers never reported"))
                continue
            reports.append((out, None) if c.returncode == 0 else (None, f"load_caller: {err.strip()}"))
        return time.monotonic() - t0, reports
    finally:
        for c in callers:
            if c.poll() is None:
                c.kill()
                c.wait()


def run_wave(bin_dir, shop, cfgs, processes, problems, kind):
    """One caller on every node at once; returns the saves and the wall time."""
    wall, reports = run_callers(bin_dir, shop, cfgs, processes, kind)
    saves = []
    for out, problem in reports:
        if problem:
            problems.append(problem)
            continue
        for line in out.split("\n"):
            if not line:
                continue
            cfg, verdict, rest = (line.split(" ", 2) + [""])[:3]
            if verdict == "ok":
                saves += [float(x) for x in rest.split()]
            else:
                problems.append(f"{cfg}: {rest}")
    if not problems and len(saves) != ORDERS * len(cfgs):
        problems.append(f"{len(saves)} saves timed, expected {ORDERS * len(cfgs)}")
    return saves, wall


def run_load(bin_dir, node_count, processes=None, waves=WAVES):
    """node_count doors at once, their callers spread over several processes,
    in waves one after the other on the same shop."""
    processes = processes or max(1, min(-(-node_count // DOORS_PER_CALLER), os.cpu_count() or 2))
    root = tempfile.mkdtemp(prefix="souk-load-")
    try:
        shop = os.path.join(root, "shop")
        shop_files.make_shop(shop)
        kind = kind_for(node_count)
        cfgs = [shop_files.add_node(bin_dir, shop, n, kind=kind) for n in range(1, node_count + 1)]
        problems, times, walls = [], [], []
        for _ in range(waves):
            saves, wall = run_wave(bin_dir, shop, cfgs, processes, problems, kind)
            times.append(saves)
            walls.append(wall)
            if problems:
                break
        orders = ORDERS * len(times)
        for n in range(1, node_count + 1):
            try:
                records = shop_files.order_records(shop, n)
            except Failed as e:
                problems.append(str(e))
                continue
            if len(records) != orders:
                problems.append(f"node {n}: {len(records)} orders in ORDER{n}.LOG, expected {orders}")
        want = expected_totals(orders * node_count)
        for name in ("DAY.DAT", "MONTH.DAT", "YEAR.DAT"):
            got = shop_files.read_totals(shop, name)
            if got != want:
                problems.append(f"{name} holds {got}, expected {want}")
        slowest = max((max(w) for w in times if w), default=0)
        if slowest > LOCK_RETRY_LIMIT:
            problems.append(f"a save took {slowest:.1f} s, beyond the lock retries")
        return LoadResult(problems, times, walls, processes)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def voluntary_switches(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def held_lock(bin_dir):
    """A save that waits for MONTH.DAT, held by another node for a second."""
    root = tempfile.mkdtemp(prefix="souk-held-")
    door = None
    try:
        shop = os.path.join(root, "shop")
        shop_files.make_shop(shop)
        cfg = shop_files.add_node(bin_dir, shop, 1)
        other_node = os.open(os.path.join(shop, "MONTH.DAT"), os.O_RDWR | os.O_CREAT, 0o644)
        # struct flock: a write lock of the whole file
        fcntl.fcntl(other_node, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
        door = shop_files.Door(bin_dir, shop, cfg)
        shop_files.run_script(door, ORDER_SCRIPT[:ORDER_SAVED_STEP])  # its last key starts the save
        time.sleep(0.2)
        before = voluntary_switches(door.proc.pid)
        time.sleep(1.0)
        woken = voluntary_switches(door.proc.pid) - before
        released = time.monotonic()
        os.close(other_node)
        door.expect(ORDER_SCRIPT[ORDER_SAVED_STEP][0], timeout=10)
        taken = time.monotonic() - released
        shop_files.run_script(door, ORDER_SCRIPT[ORDER_SAVED_STEP + 1:])
        status = door.wait(30)
        problems = [] if status == 0 else [f"exit status {status}"]
        try:
            shop_files.check_books(shop, 1)
        except Failed as e:
            problems.append(str(e))
        # Slices of 0.2 s wake it five times a second; a look every few
        # milliseconds would be hundreds.
        if woken > 20:
            problems.append(f"the door woke {woken} times in a second of waiting for the lock")
        if taken > 0.5:
            problems.append(f"the order number came {taken:.2f} s after the lock was let go")
        return problems, f"woke {woken} times in 1 s of the wait, order number {taken * 1000:.0f} ms after the lock went"
    finally:
        if door:
            door.close()
        shutil.rmtree(root, ignore_errors=True)


# The node fields of PCBOARD.SYS (one byte) and of DOOR32.SYS (decimal text).
MAX_SYS_NODE = 255
MAX_NODES = 32767


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", help="the source tree (unused)")
    parser.add_argument("--nodes", type=int, default=10, help="doors at once (default 10; full run 200)")
    args = parser.parse_args()
    if not 1 <= args.nodes <= MAX_NODES:
        parser.error(f"--nodes {args.nodes}: from 1 to {MAX_NODES}, the largest node of DOOR32.SYS")
    result = run_load(os.path.abspath(args.bin), args.nodes)
    if result.problems or not all(result.waves):
        for p in (result.problems or ["no save was timed"])[:20]:
            print(f"FAIL test_load: {p}")
        print("0 passed, 1 failed")
        return 1
    waves = []
    for k, (times, wall) in enumerate(zip(result.waves, result.wall), 1):
        saves = sorted(times)
        waves.append(f"wave {k} in {wall:.1f} s, save median {saves[len(saves) // 2] * 1000:.0f} ms, "
                     f"slowest {saves[-1] * 1000:.0f} ms")
    print(f"ok test_load: {args.nodes} nodes, {sum(map(len, result.waves))} orders, callers in "
          f"{result.processes} processes; {'; '.join(waves)}; totals exact")
    try:
        problems, figures = held_lock(os.path.abspath(args.bin))
    except (Failed, OSError) as e:
        problems, figures = [str(e)], ""
    for p in problems:
        print(f"FAIL test_held_lock: {p}")
    if problems:
        print("1 passed, 1 failed")
        return 1
    print(f"ok test_held_lock: {figures}")
    print("2 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
