#!/usr/bin/env python3
"""souk on a pty while its time of day steps: summer time ending, a time
server stepping the clock back, `date -s` two days on.

    python3 tests/e2e/test_clock_steps.py --bin <build>/bin --src <repo>

The machine's clock is not touched: lib/libwall_step.so, preloaded into the
door, adds offsets that the test rewrites to the door's time of day and to
its steady clock. No step of the time of day may end the session; the order
number and the shown clock follow the time of day; a time limit still ends
the session when its time is up on the steady clock, which the test moves
on instead of waiting a minute.
"""
import argparse
import datetime
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import Failed, ORDER_SCRIPT, check_books  # noqa: E402
from wall_step import WallStep  # noqa: E402

ZONE = "Europe/Berlin"
ENDINGS = ("Keyboard Time Expired!", "Time Limit Exceeded.", "CAUTION")


def fresh_shop(bin_dir, root, name, minutes):
    shop = os.path.join(root, name)
    shop_files.make_shop(shop)
    return shop, shop_files.add_node(bin_dir, shop, 1, minutes=minutes)


def order_number(moment):
    return moment.strftime("%m%d%y%H%M")


def test_steps_during_an_order(bin_dir, root):
    """An order placed while summer time ends, the clock is set back an hour, then two days on."""
    shop, cfg = fresh_shop(bin_dir, root, "order", 30)
    clock = WallStep(bin_dir, root, ZONE)
    # The door starts four seconds before 03:00 summer time becomes 02:00.
    summer_ends = datetime.datetime(2026, 10, 25, 1, 0, 0, tzinfo=datetime.timezone.utc).timestamp()
    clock.set(summer_ends - 4 - time.time())
    door = shop_files.Door(bin_dir, shop, cfg, env=clock.env())
    notes = []

    def summer_time_ends():
        while time.time() + clock.offset < summer_ends + 1:
            time.sleep(0.1)
        notes.append(f"summer time ended ({clock.now():%H:%M %Z})")

    def set_back():
        clock.step(-3600)
        notes.append(f"set back an hour ({clock.now():%H:%M})")

    def set_on():
        clock.step(2 * 86400 + 600)
        notes.append(f"set two days on ({clock.now():%m-%d %H:%M})")

    steps = {1: summer_time_ends, 5: set_back, 9: set_on}
    try:
        for i, (what, typed) in enumerate(ORDER_SCRIPT):
            door.expect(what)
            if what == "Your Order Number is: ":
                number = door.expect("\r\n").strip()
                wanted = {order_number(clock.now() - datetime.timedelta(seconds=s)) for s in (0, 2)}
                if number not in wanted:
                    raise Failed(f"order number {number}, the door's time of day gives {sorted(wanted)}")
            if i in steps:
                steps[i]()
            if typed is not None:
                door.send(typed)
        status = door.wait()
        text = door.text()
    finally:
        door.close()
    for ending in ENDINGS:
        if ending in text:
            raise Failed(f"a clock step brought {ending!r}")
    if status != 0:
        raise Failed(f"exit status {status}, expected 0 after the caller left")
    check_books(shop, 1)
    return ", ".join(notes) + f"; order {number} saved, session ended normally"


def test_time_limit_on_time(bin_dir, root):
    """Three minutes allowed while the clock is set an hour on, then two hours back. The steady clock is moved
    on instead of waiting: a minute to the check that warns, then to 5 s before the check that ends it."""
    shop, cfg = fresh_shop(bin_dir, root, "limit", 3)
    clock = WallStep(bin_dir, root, ZONE)
    # Start 10 s into a minute of the door's clock: the next minute shown
    # comes 50 s on, long after the check that must end the session.
    clock.set((10 - time.time() % 60) % 60)
    door = shop_files.Door(bin_dir, shop, cfg, env=clock.env())

    def elapsed():  # on the door's steady clock
        return time.monotonic() - door.started + clock.steady

    try:
        door.expect(ORDER_SCRIPT[0][0])
        # Each key wakes the door, which checks when the shown minute changed
        # or 60 s went by since the last check.
        clock.step(3600)
        clock.pass_steady(60)
        door.send("a")
        door.expect("CAUTION: Auto Disconnect in (ONE) minute!")
        warned = elapsed()
        door.expect("a")
        clock.step(-7200)
        door.send("\b")
        door.expect("\b \b")
        # 55 s after that check the next is due in 5 s: the door must wake
        # for it on its own.
        clock.pass_steady(55)
        door.send("a")
        door.expect("Time Limit Exceeded.", timeout=150)
        took = elapsed()
        status = door.wait()
    finally:
        door.close()
    # Less than 121 s left warns, less than 61 s ends it; checks come 60 s
    # apart on the steady clock, the one due at 120 s long before the next
    # minute shown (at 165 s).
    if not 119 <= took <= 150:
        raise Failed(f"the time limit ended the session after {took:.1f} s of three minutes")
    if status != 0:
        raise Failed(f"exit status {status}, expected 0 after the time limit")
    return (f"three minutes allowed; clock set +1 h: warned after {warned:.1f} s, set -2 h: "
            f"\"Time Limit Exceeded.\" after {took:.1f} s")


TESTS = [test_steps_during_an_order, test_time_limit_on_time]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    return shop_files.run_tests("clock", TESTS, bin_dir, lambda test, root: test(bin_dir, root))


if __name__ == "__main__":
    sys.exit(main())
