#!/usr/bin/env python3
"""Load: N souk doors on N nodes at once, each with a scripted caller on its
own pty placing two orders, all saving into the same DAY, MONTH and YEAR.DAT.

    python3 tests/e2e/test_load.py --bin <build>/bin --src <repo> [--nodes N]

Default 10 nodes (CI); the full run is --nodes 100. Checks that every order
is in its node's log, that the totals are exactly the sum of all orders (in
the door's own single-precision arithmetic), and that no save waited beyond
the lock retries. Prints the wall time and the slowest save.
"""
import argparse
import os
import shutil
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import Failed, ORDER_SCRIPT, ORDER_SAVED_STEP  # noqa: E402

ORDERS = 2
# The door retries a busy totals file 50 times, 0.3 s apart.
LOCK_RETRY_LIMIT = 15.0

# Two orders: after the first, R)esume shopping leads back to the map.
SCRIPT = (ORDER_SCRIPT[:20] + [("Select Option (C, D, E, L, R)? ", "R\r")] + ORDER_SCRIPT[1:20] + ORDER_SCRIPT[20:])
SAVE_KEYS = [ORDER_SAVED_STEP - 1, 20 + ORDER_SAVED_STEP - 1]  # indices whose key starts a save


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def expected_totals(count):
    """The totals after count equal orders, as the door adds and stores them."""
    amounts = shop_files.order_amounts()
    fields = [0.0, 0.0, 0.0]
    for _ in range(count):
        fields = [float(f"{single(single(f) + single(a)):.7g}") for f, a in zip(fields, amounts)]
    return fields


class Node(threading.Thread):
    def __init__(self, bin_dir, shop, node, start):
        super().__init__(daemon=True)
        self.bin_dir, self.shop, self.node, self.start_gate = bin_dir, shop, node, start
        self.cfg = shop_files.add_node(bin_dir, shop, node)
        self.saves = []
        self.error = None
        self.status = None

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
            self.status = door.wait(30)
            if self.status != 0:
                raise Failed(f"node {self.node}: exit status {self.status}")
        except (Failed, OSError) as e:
            self.error = e
        finally:
            door.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    parser.add_argument("--nodes", type=int, default=10, help="doors at once (default 10; full run 100)")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    root = tempfile.mkdtemp(prefix="souk-load-")
    try:
        shop = os.path.join(root, "shop")
        shop_files.make_shop(shop)
        gate = threading.Event()
        nodes = [Node(bin_dir, shop, n, gate) for n in range(1, args.nodes + 1)]
        for n in nodes:
            n.start()
        t0 = time.monotonic()
        gate.set()
        for n in nodes:
            n.join(180)
        wall = time.monotonic() - t0

        problems = [str(n.error) for n in nodes if n.error]
        problems += [f"node {n.node} still running" for n in nodes if n.is_alive()]
        for n in nodes:
            try:
                records = shop_files.order_records(shop, n.node)
            except Failed as e:
                problems.append(str(e))
                continue
            if len(records) != ORDERS:
                problems.append(f"node {n.node}: {len(records)} orders in ORDER{n.node}.LOG, expected {ORDERS}")
        want = expected_totals(ORDERS * args.nodes)
        for name in ("DAY.DAT", "MONTH.DAT", "YEAR.DAT"):
            got = shop_files.read_totals(shop, name)
            if got != want:
                problems.append(f"{name} holds {got}, expected {want}")
        saves = [s for n in nodes for s in n.saves]
        slowest = max(saves) if saves else 0.0
        if slowest > LOCK_RETRY_LIMIT:
            problems.append(f"a save took {slowest:.1f} s, beyond the lock retries")
    finally:
        shutil.rmtree(root, ignore_errors=True)

    if problems:
        for p in problems[:20]:
            print(f"FAIL test_load: {p}")
        print("0 passed, 1 failed")
        return 1
    saves.sort()
    print(f"ok test_load: {args.nodes} nodes, {len(saves)} orders in {wall:.1f} s wall; "
          f"save median {saves[len(saves) // 2] * 1000:.0f} ms, slowest {slowest * 1000:.0f} ms; totals exact")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
