#!/usr/bin/env python3
"""Fault tests of souk on a pty: hang-ups, a BBS's hang-up signal while the
line takes no output, a full disk, a locked totals file, a read-only door
directory.

    python3 tests/e2e/test_faults.py --bin <build>/bin --src <repo> [--full]

Every case starts souk the way a BBS does, on a minimal shop (soukshop.py).
After each fault the order log must hold whole records only, the totals must
match the records, and PCBOARD.SYS must be untouched unless the door left
politely. --full also hangs up in the middle of typing each answer.
"""
import argparse
import concurrent.futures
import ctypes
import fcntl
import os
import resource
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import Failed, ORDER_SCRIPT, ORDER_SAVED_STEP, Skipped, check_books  # noqa: E402
from wall_step import WallStep  # noqa: E402

PR_CAPBSET_DROP = 24
HANGUP_LIMIT = 1.0  # seconds from the hang-up to the door's end
# Seconds from the farewell to the door's end after a failure: the closing
# animation takes 2.5 s; an error log that cannot be written adds nothing.
EXIT_LIMIT = 4.0
LOCK_WAIT = 15.0  # seconds a save waits for another node's lock on a totals file


def fresh_shop(bin_dir, root, name):
    shop = os.path.join(root, name)
    shop_files.make_shop(shop)
    cfg = shop_files.add_node(bin_dir, shop, 1)
    return shop, cfg


def pcboard_sys(shop):
    with open(os.path.join(shop, "pcb1", "PCBOARD.SYS"), "rb") as f:
        return f.read()


def hang_up_at(bin_dir, root, step, mid_answer):
    shop, cfg = fresh_shop(bin_dir, root, f"hangup{step}{'m' if mid_answer else ''}")
    before = pcboard_sys(shop)
    door = shop_files.Door(bin_dir, shop, cfg)
    try:
        shop_files.run_script(door, ORDER_SCRIPT[:step])
        door.expect(ORDER_SCRIPT[step][0])
        if mid_answer and ORDER_SCRIPT[step][1]:
            door.send(ORDER_SCRIPT[step][1][:-1])
            door.read(0.05)
        door.read(0.05)
        t0 = time.monotonic()
        door.hang_up()
        status = door.wait(5)
        took = time.monotonic() - t0
    finally:
        door.close()
    if status is None:
        raise Failed(f"hang-up at {ORDER_SCRIPT[step][0]!r}: the door is still running after 5 s")
    if took > HANGUP_LIMIT:
        raise Failed(f"hang-up at {ORDER_SCRIPT[step][0]!r}: the door took {took:.2f} s to end")
    if status != 2:
        raise Failed(f"hang-up at {ORDER_SCRIPT[step][0]!r}: exit status {status}, expected 2 (carrier lost)")
    if pcboard_sys(shop) != before:
        raise Failed(f"hang-up at {ORDER_SCRIPT[step][0]!r}: PCBOARD.SYS was written after the carrier loss")
    check_books(shop, 1 if step >= ORDER_SAVED_STEP else 0)
    return took


def test_hang_ups(bin_dir, root, full):
    worst = 0.0
    modes = [False, True] if full else [False]
    for mid in modes:
        for step in range(len(ORDER_SCRIPT) - 1):
            if ORDER_SCRIPT[step][1] is None and mid:
                continue
            worst = max(worst, hang_up_at(bin_dir, root, step, mid))
    return f"hang-up at each of {len(ORDER_SCRIPT) - 1} prompts; slowest end {worst * 1000:.0f} ms"


def waiting_output(fd):
    """Bytes the door sent that the caller has not read."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def test_signal_while_output_is_backed_up(bin_dir, root, full):
    """The caller reads nothing while a long screen goes out, so the door's
    writes stall; the BBS then hangs up as it does: SIGHUP, SIGTERM 5 s later."""
    shop, cfg = fresh_shop(bin_dir, root, "stalled")
    # Long lines: the first page alone is more than the pty holds.
    with open(os.path.join(shop, "WELCOME"), "wb") as f:
        f.write(b"".join(b"line %02d " % i + b"of a welcome screen the caller never reads " * 100 + b"\r\n"
                         for i in range(21)))
    before = pcboard_sys(shop)
    door = shop_files.Door(bin_dir, shop, cfg)
    try:
        end = time.monotonic() + 10
        while waiting_output(door.fd) < 2048 and time.monotonic() < end:
            time.sleep(0.05)
        time.sleep(1.5)  # past the first device time-out of the stalled write
        if door.proc.poll() is not None:
            raise Failed(f"the door ended before the hang-up, status {door.proc.returncode}")
        t0 = time.monotonic()
        os.kill(door.proc.pid, signal.SIGHUP)
        status = door.wait(5)
        if status is None:
            os.kill(door.proc.pid, signal.SIGTERM)
            status = door.wait(5)
        took = time.monotonic() - t0
    finally:
        door.close()
    if status is None:
        raise Failed("the door outlived SIGHUP and SIGTERM with its output backed up")
    if took > HANGUP_LIMIT:
        raise Failed(f"the door took {took:.2f} s to end after SIGHUP")
    if status != 2:
        raise Failed(f"exit status {status} after SIGHUP, expected 2 (carrier lost)")
    if pcboard_sys(shop) != before:
        raise Failed("PCBOARD.SYS was written after the hang-up")
    return f"SIGHUP with the line full: the door ended in {took * 1000:.0f} ms"


def save_under(bin_dir, shop, cfg, preexec=None, env=None):
    """Runs the order script up to the last key before the save; returns the door."""
    door = shop_files.Door(bin_dir, shop, cfg, preexec=preexec, env=env)
    shop_files.run_script(door, ORDER_SCRIPT[:ORDER_SAVED_STEP - 1])
    door.expect(ORDER_SCRIPT[ORDER_SAVED_STEP - 1][0])
    return door


def file_size_limit(limit):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def expect_failure_report(door, code, what):
    """The door's report of code, the farewell and its end; returns the seconds from farewell to end."""
    door.expect(f"Error #  {code}in line", timeout=10)
    door.expect("Returning to", timeout=10)
    t0 = time.monotonic()
    status = door.wait(EXIT_LIMIT)
    if status is None:
        raise Failed(f"{what}: the door did not return the caller to the BBS")
    if status != 1:
        raise Failed(f"{what}: exit status {status}, expected 1 (failure)")
    return time.monotonic() - t0


def test_disk_full(bin_dir, root, full):
    results = []
    # The order log has one order already and may grow by less than a record;
    # then no totals file may exist and none may be made.
    for name, prepare in [("order log", "one order"), ("totals file", "none")]:
        shop, cfg = fresh_shop(bin_dir, root, "diskfull-" + name.replace(" ", ""))
        orders = 0
        if prepare == "one order":
            door = shop_files.Door(bin_dir, shop, cfg)
            try:
                shop_files.run_script(door, ORDER_SCRIPT)
                door.wait()
            finally:
                door.close()
            orders = 1
            log = os.path.join(shop, "ORDER1.LOG")
            limit = os.path.getsize(log) + 40
        else:
            limit = 20
        before = open(os.path.join(shop, "ORDER1.LOG"), "rb").read() if orders else b""
        door = save_under(bin_dir, shop, cfg, preexec=file_size_limit(limit))
        try:
            door.send(ORDER_SCRIPT[ORDER_SAVED_STEP - 1][1])
            expect_failure_report(door, 61, f"disk full at the {name}")
        finally:
            door.close()
        after = open(os.path.join(shop, "ORDER1.LOG"), "rb").read() if os.path.exists(
            os.path.join(shop, "ORDER1.LOG")) else b""
        if after != before:
            raise Failed(f"disk full at the {name}: the order log changed ({len(before)} -> {len(after)} bytes)")
        check_books(shop, orders)
        results.append(name)
    return "disk full (RLIMIT_FSIZE) at the " + " and the ".join(results) + ": reported, nothing torn"


def hold_lock(path, seconds, ready, release):
    """Another process's classic POSIX lock on the whole file, for seconds (None: for good) or until release."""
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX)
        ready.set()
        release.wait(seconds)
        fcntl.lockf(fd, fcntl.LOCK_UN)
    finally:
        os.close(fd)


def locked_totals(bin_dir, root, hold):
    """A save while another node holds DAY.DAT for hold seconds (None: for good)."""
    shop, cfg = fresh_shop(bin_dir, root, f"locked{hold or 'forgood'}")
    # The door's wait for a lock held for good is let pass on its steady clock.
    clock = WallStep(bin_dir, root)
    ready, release = threading.Event(), threading.Event()
    holder = threading.Thread(target=hold_lock, args=(os.path.join(shop, "DAY.DAT"), hold, ready, release))
    door = save_under(bin_dir, shop, cfg, env=clock.env())
    try:
        holder.start()
        ready.wait(5)
        t0 = time.monotonic()
        door.send(ORDER_SCRIPT[ORDER_SAVED_STEP - 1][1])
        if hold:
            door.expect("Your Order Number is: ", timeout=hold + 15)
            took = time.monotonic() - t0
            if took < hold - 0.5:
                raise Failed(f"the order was saved after {took:.1f} s while DAY.DAT was locked for {hold} s")
            shop_files.run_script(door, ORDER_SCRIPT[ORDER_SAVED_STEP + 1:])
            if door.wait() != 0:
                raise Failed("the door did not end normally after a delayed save")
            result = f"locked {hold:.0f} s: saved after {took:.1f} s"
        else:
            end = t0 + LOCK_WAIT + 5
            while True:
                try:
                    door.expect("Permission denied", timeout=0.25)
                    break
                except Failed:
                    if time.monotonic() > end:
                        raise
                    clock.pass_steady(2)
            took = time.monotonic() - t0 + clock.steady
            if took < LOCK_WAIT:
                raise Failed(f"reported after {took:.1f} s on the door's clock, before its {LOCK_WAIT:.0f} s wait")
            expect_failure_report(door, 70, "a totals file locked for good")
            result = f"locked for good: reported after {took:.1f} s on the door's clock"
    finally:
        door.close()
        release.set()
        holder.join()
    check_books(shop, 1 if hold else 0)
    return result


def test_locked_totals(bin_dir, root, full):
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        return "; ".join(pool.map(lambda hold: locked_totals(bin_dir, root, hold), (3.0, None)))


def ended_in_lock_wait(bin_dir, root, way):
    """A save waiting for another node's lock on DAY.DAT, ended by way (a signal, or the caller's hang-up)."""
    shop, cfg = fresh_shop(bin_dir, root, f"lockwait{way}")
    before = pcboard_sys(shop)
    ready, release = threading.Event(), threading.Event()
    holder = threading.Thread(target=hold_lock, args=(os.path.join(shop, "DAY.DAT"), None, ready, release))
    holder.start()
    door = save_under(bin_dir, shop, cfg)
    try:
        ready.wait(5)
        door.send(ORDER_SCRIPT[ORDER_SAVED_STEP - 1][1])
        log = os.path.join(shop, "ORDER1.LOG")
        end = time.monotonic() + 10
        while not (os.path.exists(log) and os.path.getsize(log) > 0):
            if time.monotonic() > end:
                raise Failed(f"{way}: no record in the order log after 10 s")
            time.sleep(0.02)
        time.sleep(0.5)  # well inside the 15 s wait for DAY.DAT
        if door.proc.poll() is not None:
            raise Failed(f"{way}: the door ended before the lock was let go (status {door.proc.returncode})")
        t0 = time.monotonic()
        if way == "hang-up":
            door.hang_up()
        else:
            door.proc.send_signal(getattr(signal, way))
        status = door.wait(5)
        took = time.monotonic() - t0
    finally:
        door.close()
        release.set()
        holder.join()
    if status is None:
        raise Failed(f"{way} in the lock wait: the door still runs after 5 s")
    if took > HANGUP_LIMIT:
        raise Failed(f"{way} in the lock wait: the door took {took:.2f} s to end")
    if status != 2:
        raise Failed(f"{way} in the lock wait: exit status {status}, expected 2 (carrier lost)")
    if pcboard_sys(shop) != before:
        raise Failed(f"{way} in the lock wait: PCBOARD.SYS was written back")
    check_books(shop, 0)
    return f"{way} {took:.2f} s"


def test_ended_in_a_lock_wait(bin_dir, root, full):
    """A hang-up or an ending signal while the save waits for a totals lock ends the door at once, the record
    taken back out of the log."""
    ways = ("SIGHUP", "SIGTERM", "hang-up")
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(ways)) as pool:
        took = list(pool.map(lambda way: ended_in_lock_wait(bin_dir, root, way), ways))
    return "ended in the wait for DAY.DAT, log cut back: " + ", ".join(took)


def capabilities_droppable():
    """Whether a child can drop them here (a sandbox may withhold CAP_SETPCAP)."""
    try:
        subprocess.run(["true"], preexec_fn=without_file_override, check=True, capture_output=True)
        return True
    except (subprocess.SubprocessError, OSError):
        return False


def without_file_override():
    """For root: the door loses the capabilities that write past permission bits."""
    libc = ctypes.CDLL(None, use_errno=True)
    for cap in (1, 2, 3):  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER
        if libc.prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


def test_read_only_directory(bin_dir, root, full):
    if os.geteuid() == 0 and not capabilities_droppable():
        raise Skipped("root cannot drop CAP_DAC_OVERRIDE here, so no directory is read-only to it")
    shop, cfg = fresh_shop(bin_dir, root, "readonly")
    os.chmod(shop, 0o555)
    try:
        door = save_under(bin_dir, shop, cfg, preexec=without_file_override if os.geteuid() == 0 else None)
        try:
            door.send(ORDER_SCRIPT[ORDER_SAVED_STEP - 1][1])
            door.expect("Permission denied", timeout=10)
            took = expect_failure_report(door, 70, "a read-only door directory")
        finally:
            door.close()
    finally:
        os.chmod(shop, 0o755)
    check_books(shop, 0)
    return f"read-only door directory: reported, caller returned to the BBS {took:.1f} s after the farewell"


TESTS = [test_hang_ups, test_signal_while_output_is_backed_up, test_disk_full, test_locked_totals,
         test_ended_in_a_lock_wait, test_read_only_directory]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    parser.add_argument("--full", action="store_true", help="also hang up in the middle of each answer")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    return shop_files.run_tests("faults", TESTS, bin_dir, lambda test, root: test(bin_dir, root, args.full))


if __name__ == "__main__":
    sys.exit(main())
