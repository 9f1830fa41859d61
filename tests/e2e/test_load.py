#!/usr/bin/env python3
"""Load: N souk doors on N nodes at once, each with a scripted caller on its
own pty placing two orders, all saving into the same DAY, MONTH and YEAR.DAT.
The callers are threads spread over several processes.

    python3 tests/e2e/test_load.py --bin <build>/bin --src <repo> [--nodes N]

Default 10 nodes (CI); bench/run.sh runs 200. Checks that every order
is in its node's log, that the totals are exactly the sum of all orders, and
that no save waited beyond the lock wait. Prints the wall time and the slowest save.
"""
import argparse
import multiprocessing
import os
import queue
import shutil
import sys
import tempfile
import threading
import time
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import Failed, ORDER_SCRIPT, ORDER_SAVED_STEP  # noqa: E402

ORDERS = 2
# The door waits up to 15 s for a busy totals file.
LOCK_RETRY_LIMIT = 15.0

# Two orders: after the first, R)esume shopping leads back to the map.
SCRIPT = (ORDER_SCRIPT[:20] + [("Select Option (C, D, E, L, R)? ", "R\r")] + ORDER_SCRIPT[1:20] + ORDER_SCRIPT[20:])
SAVE_KEYS = [ORDER_SAVED_STEP - 1, 20 + ORDER_SAVED_STEP - 1]  # indices whose key starts a save


def expected_totals(count):
    """The totals after count equal orders: exact sums of the amounts."""
    return [float(Decimal(f"{a:.2f}") * count) for a in shop_files.order_amounts()]


class Node(threading.Thread):
    def __init__(self, bin_dir, shop, node, cfg, start):
        super().__init__(daemon=True)
        self.bin_dir, self.shop, self.node, self.cfg, self.start_gate = bin_dir, shop, node, cfg, start
        self.saves = []
        self.error = None

    def run(self):
        self.start_gate.wait()
        door = shop_files.Door(self.bin_dir, self.shop, self.cfg)
        try:
            t0 = 0.0
            for i, (what, typed) in enumerate(SCRIPT):
                door.expect(what, timeout=60)
                if i - 1 in SAVE_KEYS:  # the order number: the save is done
                    self.saves.append(time.monotonic() - t0)
                if typed is not None:
                    door.send(typed)
                    t0 = time.monotonic()
            status = door.wait(30)
            if status != 0:
                raise Failed(f"node {self.node}: exit status {status}")
        except (Failed, OSError) as e:
            self.error = str(e)
        finally:
            door.close()


def callers(bin_dir, shop, share, gate, results):
    """One process of callers: a thread for each of its nodes."""
    nodes = [Node(bin_dir, shop, n, cfg, gate) for n, cfg in share]
    for n in nodes:
        n.start()
    for n in nodes:
        n.join(180)
    results.put([(n.node, n.saves, n.error or (f"node {n.node} still running" if n.is_alive() else None))
                 for n in nodes])


class LoadResult:
    def __init__(self, problems, saves, wall, processes):
        self.problems, self.saves, self.wall, self.processes = problems, saves, wall, processes


def run_load(bin_dir, node_count, processes=None):
    """node_count doors at once, their callers spread over several processes
    so that the callers' own work does not hold up the doors."""
    processes = processes or max(1, min(node_count, os.cpu_count() or 2))
    root = tempfile.mkdtemp(prefix="souk-load-")
    try:
        shop = os.path.join(root, "shop")
        shop_files.make_shop(shop)
        cfgs = [(n, shop_files.add_node(bin_dir, shop, n)) for n in range(1, node_count + 1)]
        context = multiprocessing.get_context("fork")
        gate = context.Event()
        results = context.Queue()
        workers = [context.Process(target=callers, args=(bin_dir, shop, cfgs[k::processes], gate, results))
                   for k in range(processes)]
        for w in workers:
            w.start()
        time.sleep(0.2)  # the callers' threads are up and waiting at the gate
        t0 = time.monotonic()
        gate.set()
        outcomes = []
        problems = []
        for _ in workers:
            try:
                outcomes += results.get(timeout=240)
            except queue.Empty:
                problems.append("a process of callers never reported")
                break
        wall = time.monotonic() - t0
        for w in workers:
            w.join(10)
            if w.is_alive():
                w.kill()

        problems += [error for _, _, error in outcomes if error]
        for n, _ in cfgs:
            try:
                records = shop_files.order_records(shop, n)
            except Failed as e:
                problems.append(str(e))
                continue
            if len(records) != ORDERS:
                problems.append(f"node {n}: {len(records)} orders in ORDER{n}.LOG, expected {ORDERS}")
        want = expected_totals(ORDERS * node_count)
        for name in ("DAY.DAT", "MONTH.DAT", "YEAR.DAT"):
            got = shop_files.read_totals(shop, name)
            if got != want:
                problems.append(f"{name} holds {got}, expected {want}")
        saves = [s for _, node_saves, _ in outcomes for s in node_saves]
        if saves and max(saves) > LOCK_RETRY_LIMIT:
            problems.append(f"a save took {max(saves):.1f} s, beyond the lock retries")
        return LoadResult(problems, saves, wall, processes)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", help="the source tree (unused)")
    parser.add_argument("--nodes", type=int, default=10, help="doors at once (default 10; full run 200)")
    args = parser.parse_args()
    result = run_load(os.path.abspath(args.bin), args.nodes)
    if result.problems or not result.saves:
        for p in (result.problems or ["no save was timed"])[:20]:
            print(f"FAIL test_load: {p}")
        print("0 passed, 1 failed")
        return 1
    saves = sorted(result.saves)
    print(f"ok test_load: {args.nodes} nodes, {len(saves)} orders in {result.wall:.1f} s wall, callers in "
          f"{result.processes} processes; save median {saves[len(saves) // 2] * 1000:.0f} ms, "
          f"slowest {saves[-1] * 1000:.0f} ms; totals exact")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
