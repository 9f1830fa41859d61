#!/usr/bin/env python3
"""Where a card number goes, through the real souk with real lrzsz at the caller.

    python3 tests/e2e/test_card_data.py --bin <build>/bin --src <repo>

A caller uploads an off-line card order with sz; each row of UPLOADS ends the
transfer another way (completed, refused, too large, time up, hang-up,
SIGTERM, the transfer program killed, the door itself killed and a new door
started in its directory). The transfers that end half-way are ended only
once the card number is in a file of the transfer's folder. After each, the
door directory is listed and every file under it searched for the card
number: it is in the order log or nowhere.
"""
import argparse
import glob
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import CRLF, Failed  # noqa: E402
from test_transfer_limits import trickle  # noqa: E402
from test_transfers import MAP_PROMPT, PRESS, start_transfer  # noqa: E402
from wall_step import WallStep  # noqa: E402

CARD = "4929000011112222"
RATE = 2000  # bytes a second from a slow caller
PADDING = 60000  # of a slow caller's order, under the 64K limit: it takes 30 s


def card_order(price="9.95"):
    """An off-line order paid by Visa."""
    return [
        "CARD BUYER", "0101891200", "CARD BUYER", "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "(217) 555-1212",
        "CARD BUYER", "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "(217) 555-1212", "VA", CARD, "12/29",
        "FIRST BANK", "SPRINGFIELD IL", "U.P.S. Brown", " 1", "1001", "Oil lamp", price, "   9.95", "   4.50",
        "  14.45"]


def relay(door, program_end, stop):
    """The slow caller's line: its program's bytes at RATE bytes a second."""
    trickle(door, program_end, stop, rate=RATE)


def card_in_folder(shop):
    """True once a file below a transfer folder of shop holds the card number."""
    for folder in glob.glob(os.path.join(shop, ".kestrel-transfer-*")):
        if card_holders(folder):
            return True
    return False


def wait_for(what, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if what():
            return True
        time.sleep(0.05)
    return False


def descendants(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            kids = [int(p) for p in f.read().split()]
    except OSError:
        return []
    return kids + [d for k in kids for d in descendants(k)]


def transfer_leftovers(shop):
    return sorted(n for n in os.listdir(shop) if n.startswith((".kestrel-transfer", "OFFLINE", "RECV")))


def card_holders(shop):
    """Every file under shop that holds the card number, by its path from shop."""
    found = []
    for dirpath, _, names in os.walk(shop):
        for name in names:
            path = os.path.join(dirpath, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    if CARD.encode() in f.read():
                        found.append(os.path.relpath(path, shop))
            except FileNotFoundError:
                pass
    return sorted(found)


class Call:
    """A door on node 1 of shop with its caller on the map."""

    def __init__(self, bin_dir, shop, cfg, env=None):
        self.door = shop_files.Door(bin_dir, shop, cfg, env=env)
        self.door.expect("(Yes/No/Help)? ")
        self.door.send("Y\r")
        self.shop = shop
        self.sender = None
        self.stop = threading.Event()
        self.thread = None

    def send_now(self, caller_dir):
        """sz at full speed; its status (a transfer the door stops ends it with another than 0)."""
        return self.door.transfer(["sz", "-q", "OFFLINE.LOG"], cwd=caller_dir)

    def send_slowly(self, caller_dir):
        """sz through the slow relay; returns once the card number is in the transfer's folder."""
        ours, theirs = socket.socketpair()
        self.sender = subprocess.Popen(["sz", "OFFLINE.LOG"], cwd=caller_dir, stdin=theirs, stdout=theirs,
                                       stderr=subprocess.DEVNULL)
        theirs.close()
        self.thread = threading.Thread(target=relay, args=(self.door, ours, self.stop))
        self.thread.start()
        if not wait_for(lambda: card_in_folder(self.shop), 30):
            raise Failed("the card number never reached the transfer's folder")

    def close(self):
        self.stop.set()
        if self.thread:
            self.thread.join()
        if self.sender and self.sender.poll() is None:
            self.sender.kill()
            self.sender.wait()
        self.door.close()


def after_saved(call):
    door = call.door
    while True:
        door.expect(PRESS, "Select Option (C, D, E, L, R)? ")
        if door.last != PRESS:
            door.send("R\r")
            door.expect(MAP_PROMPT)
            return
        door.send("\r")


def after_refused(call):
    call.door.expect("Sorry, your order can not be accepted")
    call.door.expect(PRESS)
    call.door.send("\r")
    call.door.expect(MAP_PROMPT)


def after_too_large(call):
    call.door.expect("an order file may not be larger than 64K.")
    call.door.expect(PRESS)
    call.door.send("\r")
    call.door.expect(MAP_PROMPT)


def ended(call, status=2, within=5.0):
    got = call.door.wait(within)
    if got != status:
        raise Failed(f"the door ended with status {got}, expected {status}")


def kill_program(call):
    programs = descendants(call.door.proc.pid)
    if not programs:
        raise Failed("no transfer program runs")
    for pid in programs:
        os.kill(pid, signal.SIGKILL)
    call.door.expect("Transfer completed.", timeout=20)


@dataclass
class Upload:
    name: str
    order: list
    slow: bool          # sent through the slow relay, the outcome brought on once the card is in the folder
    outcome: object     # what brings the end about and sees it through, given the call (and the clock)
    saved: bool = False
    minutes: int = 30
    left: tuple = ()    # names the door may leave in its directory (they hold no card data)

    @property
    def __name__(self):
        return self.name


def clock_runs_out(call, clock):
    # Less than 61 s left ends it: with two minutes the door's clock is moved to 5 s before.
    clock.pass_steady(max(54 - (time.monotonic() - call.door.started), 0))
    call.door.expect("Time Limit Exceeded.", timeout=60)
    ended(call, 0, 30)


def kill_door(call, clock):
    # The door and its transfer programs all at once, as the system's out-of-memory killer might: all
    # are stopped first, so that none sees another die and tidies up before its own end.
    pids = [call.door.proc.pid] + descendants(call.door.proc.pid)
    for sig in (signal.SIGSTOP, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:  # a program that ended on its own after it was listed
                pass
    call.door.wait(5)
    if not card_in_folder(call.shop):
        raise Failed(f"the killed door left no card number to be found: {transfer_leftovers(call.shop)}")
    call.close()
    # The next door started in the directory.
    call.__init__(call.bin_dir, call.shop, call.cfg)
    call.door.expect(MAP_PROMPT)


def slow_order():
    """A card order whose expiry line is long: the card number arrives early, the file ends late."""
    order = card_order()
    order[16] += "x" * PADDING
    return order


def read_fails(call, clock):
    """The transfer program killed half-way: the door reads the part that came, which ends early."""
    kill_program(call)
    ended(call, 1, 15)


completed = Upload("completed", card_order(), False, lambda call, clock: after_saved(call), saved=True)
refused = Upload("refused", card_order(price="1e9"), False, lambda call, clock: after_refused(call))
too_large = Upload("too_large", card_order() + ["x" * 1000000], False, lambda call, clock: after_too_large(call))
time_up = Upload("time_up", slow_order(), True, clock_runs_out, minutes=2)
hang_up = Upload("hang_up", slow_order(), True, lambda call, clock: (call.door.hang_up(), ended(call)))
sigterm = Upload("sigterm", slow_order(), True, lambda call, clock: (call.door.proc.send_signal(signal.SIGTERM),
                                                                     ended(call)))
program_killed = Upload("program_killed", slow_order(), True, read_fails)
# The killed door's batch file names only the protocol; the node's next upload replaces it.
door_killed = Upload("door_killed", slow_order(), True, kill_door, left=("RECV1.BAT",))


def run_upload(bin_dir, root, upload):
    top = os.path.join(root, upload.name)
    shop = os.path.join(top, "shop")
    caller_dir = os.path.join(top, "caller")
    shop_files.make_shop(shop)
    cfg = shop_files.add_node(bin_dir, shop, 1, minutes=upload.minutes)
    os.makedirs(caller_dir)
    shop_files.write(os.path.join(caller_dir, "OFFLINE.LOG"), CRLF.join(upload.order) + CRLF)
    clock = WallStep(bin_dir, root)
    call = Call(bin_dir, shop, cfg, env=clock.env())
    call.bin_dir, call.cfg = bin_dir, cfg
    try:
        start_transfer(call.door, "U", 8)
        if upload.slow:
            call.send_slowly(caller_dir)
        elif call.send_now(caller_dir) != 0 and upload.name != "too_large":
            raise Failed("sz did not end well")
        upload.outcome(call, clock)
    finally:
        call.close()
    left = [n for n in transfer_leftovers(shop) if n not in upload.left]
    if left:
        raise Failed(f"left in the door directory: {left}")
    holders = card_holders(shop)
    want = ["ORDER1.LOG"] if upload.saved else []
    if holders != want:
        raise Failed(f"the card number is in {holders}, expected {want}")
    if upload.saved:
        mode = os.stat(os.path.join(shop, "ORDER1.LOG")).st_mode & 0o777
        if mode != 0o600:
            raise Failed(f"ORDER1.LOG has mode {mode:o}")
    return "nothing left; the card number " + ("in ORDER1.LOG alone" if upload.saved else "nowhere")


TESTS = [completed, refused, too_large, time_up, hang_up, sigterm, program_killed, door_killed]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    for program in ("sz", "rz"):
        if not any(os.access(os.path.join(d, program), os.X_OK) for d in os.environ["PATH"].split(os.pathsep)):
            print(f"skip: {program} (lrzsz) is not installed")
            return 0
    return shop_files.run_tests("card-data", TESTS, bin_dir, lambda test, root: run_upload(bin_dir, root, test),
                                programs=("souk", "kestrel-mkdrop", "kestrel-dsz"), workers=4)


if __name__ == "__main__":
    sys.exit(main())
