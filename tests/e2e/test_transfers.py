#!/usr/bin/env python3
"""Transfers through the real souk with real lrzsz at the caller's end.

    python3 tests/e2e/test_transfers.py --bin <build>/bin --src <repo> [--runs N]

souk runs the way a BBS starts it, its caller on a pty; the caller's lrzsz
program runs on the pty's other side, as a terminal program would. Every
protocol of the menus that lrzsz serves (2 to 8), both ways, RUNS times in one
session each, all sessions at once. Each run: the file arrives byte for byte
(a download as CAT.ZIP, an upload as the order saved from it), the caller's
program ends (no stall), and the door's next text reaches the caller within
2 s of the end of the caller's program. Also: a catalogue spelt cat.zip, an
upload past the 64K limit, and a hang-up, SIGHUP or SIGTERM during a transfer.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import CRLF, Failed  # noqa: E402

RUNS = 10
NEXT_TEXT_LIMIT = 2.0   # seconds from the caller's program's end to the door's next text
# A caller's program still running after this has stalled. The caller's lrzsz
# on a pty throws away what came before it started, and its Xmodem receiver
# then waits out its 10 s retries; on a loaded machine that took up to 60 s.
STALL = 150.0
HANGUP_LIMIT = 1.0      # seconds from a hang-up or signal to the door's end

# Protocol number: its name, the caller's sender (upload) and receiver (download).
PROTOCOLS = {
    2: ("Qmodem-1K-G", ["sx", "-k"], ["rx", "-c", "CAT.ZIP"]),
    3: ("Xmodem Checksum", ["sx"], ["rx", "CAT.ZIP"]),
    4: ("Xmodem CRC", ["sx"], ["rx", "-c", "CAT.ZIP"]),
    5: ("Xmodem-1K (Old Ymodem)", ["sx", "-k"], ["rx", "-c", "CAT.ZIP"]),
    6: ("Xmodem-1K-G", ["sx", "-k"], ["rx", "-c", "CAT.ZIP"]),
    7: ("Ymodem-G", ["sb"], ["rb"]),
    8: ("Zmodem", ["sz"], ["rz"]),
}

MAP_PROMPT = "=> "
MENU_PROMPT = "0-exit): "
PRESS = "Press <any key> to continue..."
OPTIONS = "Select Option (C, D, E, L, R)? "


def order_lines(name):
    """An off-line order that needs no recomputing: item prices add up."""
    return [name, "0101891200", name, "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "(217) 555-1212", name,
            "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "(217) 555-1212", "MAIL-IN", "", "", "", "", "U.P.S. Brown",
            " 2", "1001", "Oil lamp", "9.95", "1002", "Wick", ".25", "  10.20", "   4.50", "  14.70"]


def catalogue():
    data = os.urandom(40000)
    return data + b"END"  # XMODEM's 0x1A padding comes off the end, so the file must not end in 0x1A


def new_shop(bin_dir, root, name, node, minutes=30):
    shop = os.path.join(root, name)
    shop_files.make_shop(shop)
    cfg = shop_files.add_node(bin_dir, shop, node, minutes=minutes)
    caller_dir = os.path.join(shop, "caller")
    os.mkdir(caller_dir)
    return shop, cfg, caller_dir


def run_caller(door, argv, cwd):
    """The caller's lrzsz program on the caller's end of the line; (exit status, when it ended)."""
    p = subprocess.Popen(argv, cwd=cwd, stdin=door.fd, stdout=door.fd, stderr=subprocess.DEVNULL)
    try:
        status = p.wait(timeout=STALL)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise Failed(f"{' '.join(argv)} stalled: still running after {STALL:.0f} s")
    return status, time.monotonic()


def start_transfer(door, letter, protocol):
    door.expect(MAP_PROMPT)
    door.send(letter + "\r")
    door.expect(MENU_PROMPT)
    door.send(f"{protocol}\r")
    door.expect("now.............")


def after_upload(door):
    """The order's screens, then from the cashier's options back to the map."""
    while True:
        door.expect(PRESS, OPTIONS)
        if door.last == OPTIONS:
            door.send("R\r")
            return
        door.send("\r")


def next_text(door, text, ended):
    door.expect(text)
    took = time.monotonic() - ended
    if took > NEXT_TEXT_LIMIT:
        raise Failed(f"{text!r} came {took:.2f} s after the caller's program ended")
    return took


class Session:
    """One door doing RUNS transfers of one protocol one way."""

    def __init__(self, bin_dir, root, node, protocol, upload, runs):
        self.protocol, self.upload, self.runs = protocol, upload, runs
        way = "up" if upload else "down"
        self.shop, self.cfg, self.caller_dir = new_shop(bin_dir, root, f"p{protocol}{way}", node)
        self.node = node
        self.bin_dir = bin_dir
        self.cat = catalogue()
        with open(os.path.join(self.shop, "CAT.ZIP"), "wb") as f:
            f.write(self.cat)
        self.error = None
        self.transfer_times, self.next_times = [], []

    def label(self):
        return f"{PROTOCOLS[self.protocol][0]} {'upload' if self.upload else 'download'}"

    def run(self):
        door = shop_files.Door(self.bin_dir, self.shop, self.cfg)
        try:
            door.expect("(Yes/No/Help)? ")
            door.send("Y\r")
            for run in range(self.runs):
                self.one(door, run)
            door.expect(MAP_PROMPT)
        except (Failed, OSError, subprocess.SubprocessError) as e:
            self.error = f"{self.label()}, run {len(self.transfer_times) + 1}: {e}"
        finally:
            door.close()

    def one(self, door, run):
        for name in os.listdir(self.caller_dir):
            os.unlink(os.path.join(self.caller_dir, name))
        sender, receiver = PROTOCOLS[self.protocol][1:]
        if self.upload:
            lines = order_lines(f"RUN {run} BUYER")
            shop_files.write(os.path.join(self.caller_dir, "OFFLINE.LOG"), CRLF.join(lines) + CRLF)
            start_transfer(door, "U", self.protocol)
            started = time.monotonic()
            status, ended = run_caller(door, sender + ["OFFLINE.LOG"], self.caller_dir)
        else:
            start_transfer(door, "D", self.protocol)
            started = time.monotonic()
            status, ended = run_caller(door, receiver, self.caller_dir)
        if status != 0:
            raise Failed(f"the caller's program ended with status {status}")
        self.transfer_times.append(ended - started)
        self.next_times.append(next_text(door, "Transfer completed.", ended))
        if self.upload:
            door.expect("Hold while we read in your order.")
            after_upload(door)
            records = shop_files.order_records(self.shop, self.node)
            if len(records) != run + 1:
                raise Failed(f"{len(records)} orders saved after {run + 1} uploads")
            got = records[-1]
            want = list(lines)
            want[1] = got[1]  # numbered anew
            if got != want:
                raise Failed(f"the saved order differs from the upload:\n{got}\n{want}")
        else:
            names = os.listdir(self.caller_dir)
            if len(names) != 1:
                raise Failed(f"the caller's directory holds {names}")
            with open(os.path.join(self.caller_dir, names[0]), "rb") as f:
                got = f.read()
            if got.rstrip(b"\x1a") != self.cat:
                raise Failed(f"{names[0]} arrived with {len(got)} bytes, not the catalogue's {len(self.cat)}")
            door.expect(PRESS)
            door.send("\r")
        for name in (f"RECV{self.node}.BAT", f"SEND{self.node}.BAT", f"OFFLINE{self.node}.LOG"):
            if os.path.exists(os.path.join(self.shop, name)):
                raise Failed(f"{name} is left after the transfer")
        private = [n for n in os.listdir(self.shop) if n.startswith(".kestrel-transfer")]
        if private:
            raise Failed(f"the transfer's private directory is left after the transfer: {private}")


def figures(values):
    return f"median {statistics.median(values):.2f} s, max {max(values):.2f} s"


def test_every_protocol_both_ways(bin_dir, root, runs):
    sessions = []
    node = 1
    for protocol in PROTOCOLS:
        for upload in (True, False):
            sessions.append(Session(bin_dir, root, node, protocol, upload, runs))
            node += 1
    threads = [threading.Thread(target=s.run) for s in sessions]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    errors = [s.error for s in sessions if s.error]
    if errors:
        raise Failed("\n".join(errors))
    lines = [f"{len(sessions)} sessions x {runs} runs, every file whole"]
    for s in sessions:
        lines.append(f"  {s.label():32} transfer {figures(s.transfer_times)}; next text {figures(s.next_times)}")
    return "\n".join(lines)


def test_lower_case_catalogue(bin_dir, root, runs):
    shop, cfg, caller_dir = new_shop(bin_dir, root, "lowercase", 1)
    cat = catalogue()
    with open(os.path.join(shop, "cat.zip"), "wb") as f:
        f.write(cat)
    door = shop_files.Door(bin_dir, shop, cfg)
    try:
        door.expect("(Yes/No/Help)? ")
        door.send("Y\r")
        start_transfer(door, "D", 8)
        status, ended = run_caller(door, ["rz"], caller_dir)
        took = next_text(door, "Transfer completed.", ended)
    finally:
        door.close()
    names = os.listdir(caller_dir)
    if status != 0 or names != ["cat.zip"]:
        raise Failed(f"rz ended with {status}; the caller has {names}")
    with open(os.path.join(caller_dir, "cat.zip"), "rb") as f:
        if f.read() != cat:
            raise Failed("cat.zip did not arrive whole")
    return f"cat.zip sent under its own name, next text {took:.2f} s after rz"


def test_oversized_upload(bin_dir, root, runs):
    shop, cfg, caller_dir = new_shop(bin_dir, root, "oversized", 1)
    lines = order_lines("BIG BUYER")
    with open(os.path.join(caller_dir, "OFFLINE.LOG"), "wb") as f:
        f.write((CRLF.join(lines) + CRLF).encode("cp437") + b"x" * 1000000)
    door = shop_files.Door(bin_dir, shop, cfg)
    try:
        door.expect("(Yes/No/Help)? ")
        door.send("Y\r")
        start_transfer(door, "U", 8)
        started = time.monotonic()
        run_caller(door, ["sz", "OFFLINE.LOG"], caller_dir)
        door.expect("Transfer stopped: an order file may not be larger than 64K.")
        took = time.monotonic() - started
        door.expect(PRESS)
        door.send("\r")
        door.expect(MAP_PROMPT)
    finally:
        door.close()
    if shop_files.order_records(shop, 1):
        raise Failed("an order was saved from the oversized upload")
    left = [n for n in os.listdir(shop) if n.startswith((".kestrel-transfer", "OFFLINE", "RECV"))]
    if left:
        raise Failed(f"left behind: {left}")
    return f"a 1 MB order stopped and the caller told in {took:.2f} s; back at the map"


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def test_ends_during_a_transfer(bin_dir, root, runs):
    """The caller's program never starts, so the door's rz waits; then the
    caller hangs up or the BBS signals the door."""
    cases = [("SIGTERM", lambda door: door.proc.send_signal(signal.SIGTERM)),
             ("SIGHUP", lambda door: door.proc.send_signal(signal.SIGHUP)),
             ("the caller hangs up", lambda door: door.hang_up())]
    notes = []
    for name, end in cases:
        shop, cfg, _ = new_shop(bin_dir, root, "end-" + name.replace(" ", "-"), 1)
        door = shop_files.Door(bin_dir, shop, cfg)
        try:
            door.expect("(Yes/No/Help)? ")
            door.send("Y\r")
            start_transfer(door, "U", 8)
            time.sleep(0.5)
            programs = children(door.proc.pid)
            if not programs or not os.path.exists(os.path.join(shop, "RECV1.BAT")):
                raise Failed(f"{name}: no transfer running ({programs})")
            t0 = time.monotonic()
            end(door)
            status = door.wait(5)
            took = time.monotonic() - t0
        finally:
            door.close()
        if status is None or took > HANGUP_LIMIT:
            raise Failed(f"{name}: the door ended after {took:.2f} s (status {status})")
        if status != 2:
            raise Failed(f"{name}: exit status {status}, not 2")
        left = [n for n in os.listdir(shop) if n.startswith((".kestrel-transfer", "OFFLINE", "RECV"))]
        if left:
            raise Failed(f"{name}: left behind: {left}")
        alive = [p for p in programs if os.path.exists(f"/proc/{p}")]
        if alive:
            raise Failed(f"{name}: the transfer program outlived the door: {alive}")
        notes.append(f"{name} {took:.2f} s")
    return "door ended, program gone, nothing left: " + ", ".join(notes)


TESTS = [test_every_protocol_both_ways, test_lower_case_catalogue, test_oversized_upload, test_ends_during_a_transfer]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    parser.add_argument("--runs", type=int, default=RUNS, help="transfers per protocol and way")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    for program in ("sz", "rz", "sx", "rx", "sb", "rb"):
        if not any(os.access(os.path.join(d, program), os.X_OK) for d in os.environ["PATH"].split(os.pathsep)):
            print(f"skip: {program} (lrzsz) is not installed")
            return 0
    return shop_files.run_tests("transfers", TESTS, bin_dir, lambda test, root: test(bin_dir, root, args.runs),
                                programs=("souk", "kestrel-mkdrop", "kestrel-dsz"))


if __name__ == "__main__":
    sys.exit(main())
