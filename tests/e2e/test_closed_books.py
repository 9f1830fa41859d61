#!/usr/bin/env python3
"""The door's books closed to other users, with souk run as a user of its own.

    python3 tests/e2e/test_closed_books.py --bin <build>/bin --src <repo>

Each row of CASES sets up a shop directory (private, or shared by a group
through its set-group-id bit, perhaps with totals files an older door left
open to everyone); a caller places two orders, and a failure is logged at the
end. After the first order the totals, the order log and KESTREL.ERR have
the row's modes (the order log 0600 always), and a user outside the door's group
can neither read a totals file nor lock it. While that user keeps trying to
take a read lock on every totals file, the second order is saved as quickly
as the first. A file the door narrowed is named once on its standard error.

Users are switched with setpriv, so the test needs root to start from;
otherwise it is skipped.
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import Failed, ORDER_SCRIPT, ORDER_SAVED_STEP, Skipped, check_books  # noqa: E402

GROUP = 64110      # the door's group
DOOR = 64111       # the user the door runs as
OUTSIDER = 65534   # nobody, outside the door's group
TOTALS = ("DAY.DAT", "MONTH.DAT", "YEAR.DAT")
# A save that had to wait out a lock would take the door's 15 s lock wait.
SAVE_LIMIT = 5.0

# Tries to read and to read-lock each file named, as the outsider; prints
# what it got. With --hold it keeps trying, and keeps what it gets, until
# killed.
OUTSIDER_SCRIPT = r"""
import fcntl, os, sys, time
hold = sys.argv[1] == "--hold"
held = {}
while True:
    for name in sys.argv[2:]:
        if name in held:
            continue
        try:
            fd = os.open(name, os.O_RDONLY)
        except OSError as e:
            if not hold:
                print(name, "open", e.errno)
            continue
        try:
            fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
            held[name] = fd
            print(name, "locked", flush=True)
        except OSError as e:
            print(name, "read, lock", e.errno, flush=True)
            held[name] = fd
    if not hold:
        break
    time.sleep(0.05)
"""


@dataclass
class Case:
    name: str
    dir_mode: int    # of the shop directory
    old_mode: int    # of totals files an older door left; 0: none
    want: int        # of the totals and KESTREL.ERR afterwards

    @property
    def __name__(self):
        return self.name


CASES = [
    Case("a private door directory", 0o755, 0, 0o600),
    Case("a directory its group shares (set-group-id)", 0o2775, 0, 0o660),
    Case("totals an older door left open to everyone", 0o755, 0o644, 0o600),
    Case("totals open to everyone in a directory its group shares", 0o2775, 0o666, 0o660),
]


def as_user(uid, gid):
    return ["setpriv", f"--reuid={uid}", f"--regid={gid}", f"--groups={gid}", "--"]


def users_switchable():
    if os.geteuid() != 0:
        return "not root: no second uid to run the door as"
    if shutil.which("setpriv") is None:
        return "setpriv is not installed"
    try:
        subprocess.run(as_user(OUTSIDER, OUTSIDER) + ["true"], check=True, capture_output=True, timeout=10)
    except (subprocess.SubprocessError, OSError) as e:
        return f"setpriv cannot switch users here: {e}"
    return ""


def mode_of(path):
    return os.stat(path).st_mode & 0o7777


def outsider(shop, *names, hold=False):
    """The outsider's script on names in shop: its output, or the process when it holds."""
    cmd = as_user(OUTSIDER, OUTSIDER) + [sys.executable, "-c", OUTSIDER_SCRIPT, "--hold" if hold else "--once",
                                         *names]
    if hold:
        return subprocess.Popen(cmd, cwd=shop, stdout=subprocess.PIPE, text=True)
    return subprocess.run(cmd, cwd=shop, capture_output=True, text=True, timeout=20, check=True).stdout


def door_as_user(bin_dir, shop, cfg, log_name):
    """souk as the door's user, with a umask that leaves the group its share."""
    return shop_files.Door(bin_dir, shop, cfg, prefix=as_user(DOOR, GROUP), log_name=log_name,
                           preexec=lambda: os.umask(0o007))


def order_timed(bin_dir, shop, cfg, log_name):
    """One order through the door as its user: the seconds from the last key to the order number."""
    door = door_as_user(bin_dir, shop, cfg, log_name)
    try:
        shop_files.run_script(door, ORDER_SCRIPT[:ORDER_SAVED_STEP - 1])
        door.expect(ORDER_SCRIPT[ORDER_SAVED_STEP - 1][0])
        t0 = time.monotonic()
        door.send(ORDER_SCRIPT[ORDER_SAVED_STEP - 1][1])
        door.expect(ORDER_SCRIPT[ORDER_SAVED_STEP][0], timeout=30)
        took = time.monotonic() - t0
        shop_files.run_script(door, ORDER_SCRIPT[ORDER_SAVED_STEP + 1:])
        status = door.wait(10)
    finally:
        door.close()
    if status != 0:
        raise Failed(f"exit status {status}")
    return took


def closed_books(bin_dir, root, index, case):
    top = os.path.join(root, f"case{index}")
    shop = os.path.join(top, "shop")
    shop_files.make_shop(shop)
    cfg = shop_files.add_node(bin_dir, shop, 1)
    os.chmod(top, 0o755)
    for dirpath, _, filenames in os.walk(shop):
        os.chown(dirpath, DOOR, GROUP)
        os.chmod(dirpath, case.dir_mode)
        for name in filenames:
            os.chown(os.path.join(dirpath, name), DOOR, GROUP)
    for name in TOTALS if case.old_mode else ():
        path = os.path.join(shop, name)
        with open(path, "wb") as f:
            f.write(b" " * 30)
        os.chown(path, DOOR, GROUP)
        os.chmod(path, case.old_mode)
    logs = [os.path.join(top, f"door{run}.out") for run in (1, 2, 3)]
    modes = {}
    first = order_timed(bin_dir, shop, cfg, logs[0])
    modes.update({name: mode_of(os.path.join(shop, name)) for name in (*TOTALS, "ORDER1.LOG")})
    seen = outsider(shop, *TOTALS)
    holder = outsider(shop, *TOTALS, hold=True)
    try:
        time.sleep(0.3)
        second = order_timed(bin_dir, shop, cfg, logs[1])
    finally:
        holder.kill()
        got = holder.communicate()[0]
    check_books(shop, 2)
    want = {name: case.want for name in TOTALS}
    want["ORDER1.LOG"] = 0o600
    wrong = [f"{name} {modes[name]:04o} (want {want[name]:04o})" for name in want if modes[name] != want[name]]
    if wrong:
        raise Failed("after the first order: " + ", ".join(wrong))
    if any(line.split()[1:3] != ["open", "13"] for line in seen.splitlines()) or len(seen.splitlines()) != 3:
        raise Failed(f"the outsider got at the totals:\n{seen}")
    if got.strip():
        raise Failed(f"the outsider held a totals file during the second order:\n{got}")
    if second > SAVE_LIMIT:
        raise Failed(f"the second order took {second:.1f} s to save while the outsider tried to lock the totals")
    err = "".join(open(log, "rb").read().decode("cp437", "replace") for log in logs[:2])
    told = [line for line in err.splitlines() if "narrowed to" in line]
    if len(told) != (len(TOTALS) if case.old_mode else 0) or any(
            sum(name in line for line in told) != (1 if case.old_mode else 0) for name in TOTALS):
        raise Failed("the door's standard error should name each narrowed file once; it says:\n" + "\n".join(told))
    # A failure to log: a floor file gone.
    os.rename(os.path.join(shop, "F1"), os.path.join(shop, "F1.OFF"))
    door = door_as_user(bin_dir, shop, cfg, logs[2])
    try:
        shop_files.run_script(door, ORDER_SCRIPT[:1])
        door.expect("File not found", timeout=10)
        door.wait(10)
    finally:
        door.close()
    error_log = os.path.join(shop, "KESTREL.ERR")
    if mode_of(error_log) != case.want:
        raise Failed(f"KESTREL.ERR {mode_of(error_log):04o} (want {case.want:04o})")
    if "open 13" not in outsider(shop, "KESTREL.ERR"):
        raise Failed("the outsider can read KESTREL.ERR")
    return f"{case.name}: saved in {first:.2f} s, then {second:.2f} s with the outsider at the locks"


def test_closed_books(bin_dir, root):
    why = users_switchable()
    if why:
        raise Skipped(why)
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(CASES)) as pool:
        results = list(pool.map(lambda c: closed_books(bin_dir, root, *c), enumerate(CASES)))
    return "; ".join(results)


TESTS = [test_closed_books]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    root_dir = None

    def run(test, root):
        nonlocal root_dir
        root_dir = root
        os.chmod(root, 0o755)  # the door's user and the outsider pass through
        return test(bin_dir, root)
    return shop_files.run_tests("closed-books", TESTS, bin_dir, run)


if __name__ == "__main__":
    sys.exit(main())
