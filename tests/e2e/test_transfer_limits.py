#!/usr/bin/env python3
"""Transfers that take too long, and what the sysop sees of a transfer.

    python3 tests/e2e/test_transfer_limits.py --bin <build>/bin --src <repo>

souk runs the way a BBS starts it, its caller on a pty, real lrzsz at the
caller's end. A caller with two minutes left uploads an order at 1 KB/s: the
transfer and the door end when the time is up, as at any prompt. A sysop
watching with kestrel-monitor sees a download's command, its progress and its
outcome; then a caller who never starts a download: the program's own
time-out ends it, the monitor shows that outcome, and the caller still gets
"Transfer completed." and the door goes on.
"""
import argparse
import os
import select
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import CRLF, Failed, Skipped  # noqa: E402
from test_monitor import Tmux  # noqa: E402
from test_transfers import MAP_PROMPT, PRESS, catalogue, new_shop, order_lines, start_transfer  # noqa: E402
from wall_step import WallStep  # noqa: E402

TRICKLE = 1000  # bytes a second from the caller


def left_behind(shop):
    return [n for n in os.listdir(shop) if n.startswith((".kestrel-transfer", "OFFLINE", "RECV", "SEND"))]


def trickle(door, program_end, stop, under_way=None, rate=TRICKLE):
    """Moves the caller's program's bytes to the line at rate bytes a second,
    and the door's to the program as they come (and to what the caller saw);
    sets under_way, if given, once a second's worth has gone to the door."""
    sent = 0
    while not stop.is_set():
        ready, _, _ = select.select([door.fd, program_end], [], [], 0.1)
        try:
            if door.fd in ready:
                data = os.read(door.fd, 65536)
                if not data:
                    return
                door.raw += data
                program_end.sendall(data)
            if program_end in ready:
                data = program_end.recv(rate // 10)
                if not data:
                    return
                os.write(door.fd, data)
                sent += len(data)
                if under_way and sent >= rate:
                    under_way.set()
                time.sleep(0.1)
        except OSError:
            return


def test_trickling_upload_ends_when_time_is_up(bin_dir, root):
    shop, cfg, caller_dir = new_shop(bin_dir, root, "trickle", 1, minutes=2)
    with open(os.path.join(caller_dir, "OFFLINE.LOG"), "wb") as f:
        f.write((CRLF.join(order_lines("SLOW BUYER")) + CRLF).encode("cp437") + b"x" * 200000)
    # The caller's time is up 59 s in (less than 61 s left ends it): once the
    # upload is under way the door's steady clock is moved on to 5 s before.
    clock = WallStep(bin_dir, root)
    door = shop_files.Door(bin_dir, shop, cfg, env=clock.env())
    stop, under_way = threading.Event(), threading.Event()
    relay = None
    sz = None
    try:
        door.expect("(Yes/No/Help)? ")
        door.send("Y\r")
        start_transfer(door, "U", 8)
        ours, theirs = socket.socketpair()
        sz = subprocess.Popen(["sz", "OFFLINE.LOG"], cwd=caller_dir, stdin=theirs, stdout=theirs,
                              stderr=subprocess.DEVNULL)
        theirs.close()
        relay = threading.Thread(target=trickle, args=(door, ours, stop, under_way))
        relay.start()
        if not under_way.wait(30):
            raise Failed("the upload never got under way")
        clock.pass_steady(max(54 - (time.monotonic() - door.started), 0))
        status = door.wait(90)
        took = time.monotonic() - door.started + clock.steady  # on the door's steady clock
        stop.set()
        relay.join()
        relay = None
        door.read(0.5)
        text = door.text()
    finally:
        stop.set()
        if relay:
            relay.join()
        if sz and sz.poll() is None:
            sz.kill()
            sz.wait()
        door.close()
    if status is None:
        raise Failed("the door ran on past 90 s with two minutes left")
    if "Time Limit Exceeded." not in text:
        raise Failed(f"no time-limit message; the caller's screen ends with {text[-300:]!r}")
    if status != 0 or took > 75:
        raise Failed(f"the door ended after {took:.1f} s with status {status}")
    if shop_files.order_records(shop, 1) or left_behind(shop):
        raise Failed(f"an order was saved or files are left: {left_behind(shop)}")
    return f"1 KB/s upload with two minutes left: the door ended after {took:.1f} s, 'Time Limit Exceeded.'"


def watch_for(tmux, texts, timeout):
    """Looks at the monitor's screen often enough to see a line shown for half a second."""
    end = time.monotonic() + timeout
    missing = list(texts)
    while missing and time.monotonic() < end:
        screen = "\n".join(tmux.rows())
        missing = [t for t in missing if t not in screen]
        time.sleep(0.05)
    return missing


def test_monitor_shows_transfers(bin_dir, root):
    if not shutil.which("tmux"):
        raise Skipped("tmux is not installed")
    shop, cfg, caller_dir = new_shop(bin_dir, root, "monitor", 3)
    cat = catalogue() * 50  # 2 MB: progress reports while it goes
    with open(os.path.join(shop, "CAT.ZIP"), "wb") as f:
        f.write(cat)
    monitors = os.path.join(root, "monitors")
    os.makedirs(monitors, exist_ok=True)
    env = {"KESTREL_MONITOR_DIR": monitors}
    door = shop_files.Door(bin_dir, shop, cfg, env=env)
    tmux = None
    try:
        door.expect("(Yes/No/Help)? ")
        tmux_env = dict(os.environ, **env)
        tmux_env.pop("TMUX", None)
        tmux = Tmux(root, f"{os.path.join(bin_dir, 'kestrel-monitor')} 3", tmux_env)
        if watch_for(tmux, ["(Yes/No/Help)?"], 15):
            raise Failed("the monitor never showed the door")
        door.send("Y\r")

        # A download the caller takes.
        start_transfer(door, "D", 8)
        rz = subprocess.Popen(["rz"], cwd=caller_dir, stdin=door.fd, stdout=door.fd, stderr=subprocess.DEVNULL)
        missing = watch_for(tmux, ["Zmodem download: DSZ handshake both pB4096 z sz CAT.ZIP", "Bytes Sent:",
                                   "Transfer ended: completed"], 60)
        rz.wait(60)
        if missing:
            raise Failed(f"the monitor never showed {missing}")
        door.expect("Transfer completed.")
        door.expect(PRESS)
        door.send("\r")

        # A download the caller never starts.
        start_transfer(door, "D", 8)
        t0 = time.monotonic()
        missing = watch_for(tmux, ["Transfer ended: failed, exit status 128, the caller never started"], 90)
        if missing:
            raise Failed(f"the monitor never showed {missing}")
        door.expect("Transfer completed.", timeout=10)
        took = time.monotonic() - t0
        door.expect(PRESS)
        door.send("\r")
        door.expect(MAP_PROMPT)
        if door.proc.poll() is not None:
            raise Failed("the door ended")
    finally:
        if tmux:
            tmux.close()
        door.close()
    if left_behind(shop):
        raise Failed(f"left behind: {left_behind(shop)}")
    return f"command, progress and outcome on the monitor; a download never started ended after {took:.0f} s"


TESTS = [test_trickling_upload_ends_when_time_is_up, test_monitor_shows_transfers]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    if not shutil.which("sz") or not shutil.which("rz"):
        print("skip: lrzsz is not installed")
        return 0
    return shop_files.run_tests("transfer-limits", TESTS, bin_dir, lambda test, root: test(bin_dir, root),
                                programs=("souk", "kestrel-mkdrop", "kestrel-dsz", "kestrel-monitor"))


if __name__ == "__main__":
    sys.exit(main())
