#!/usr/bin/env python3
"""The ways souk ends, started the way a BBS starts it, on single- and
multi-node systems: a failure in the door, at the PCBOARD.SYS write-back, at
the ENDMON file, an error log that cannot be written, and hang-ups.

    python3 tests/e2e/test_exit_path.py --bin <build>/bin --src <repo>

Every failure is reported once (to the caller, or on the console, which on a
node without a screen is the door's standard error), gives one line in
KESTREL.ERR, shows the farewell at most once and ends with exit status 1; a
hang-up alone ends with 2 and logs nothing.
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import Failed, Skipped  # noqa: E402
from test_faults import capabilities_droppable, without_file_override  # noqa: E402

LEAVE = [("Are you ready to go shopping (Yes/No/Help)? ", "N\r"), ("Press <any key> to continue...", "\r")]
MISSING_FLOOR = [("Are you ready to go shopping (Yes/No/Help)? ", "Y\r")]
REPORT = "Please notify SysOp: Pgm failure in"
MONITOR_HANDOFF = "HUBMON.\r\n12-20-2026\r\n 1800 \r\npass\r\nAl\r\nIas\r\n 0 \r\n"
DOOR_FAILURE_LINE = "The Souk Main Module Error  53 At Line  1100 ON "


def sub_error(code, location):
    return f"The Souk KESTRL33 Sub Error  {code} At Line  {location} ON "


def as_root_without_override():
    if os.geteuid() != 0:
        return None
    if not capabilities_droppable():
        raise Skipped("root cannot drop CAP_DAC_OVERRIDE here, so no file is read-only to it")
    return without_file_override


def new_shop(bin_dir, root, name, network):
    shop = os.path.join(root, name + ("-multi" if network else "-single"))
    shop_files.make_shop(shop)
    cfg = shop_files.add_node(bin_dir, shop, 1, extra=["--network"] if network else [])
    return shop, cfg


def log_lines(shop):
    path = os.path.join(shop, "KESTREL.ERR")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return f.read().decode("cp437").split("\r\n")[:-1]


def wait_reading(door, timeout=20):
    """The door's exit status, reading what it sends meanwhile and after; None when it keeps running."""
    deadline = time.monotonic() + timeout
    while door.proc.poll() is None and time.monotonic() < deadline:
        if door.fd >= 0:
            door.read(0.1)
        else:
            time.sleep(0.05)
    while door.fd >= 0 and door.read(0.1):
        pass
    return door.proc.poll()


def check_end(door, shop, what, status, reports, log):
    got = wait_reading(door)
    if got is None:
        raise Failed(f"{what}: the door is still running")
    caller, console = door.text(), door.log()
    if got != status:
        raise Failed(f"{what}: exit status {got}, expected {status}\ncaller: {caller[-600:]}\nconsole: {console[-600:]}")
    shown = caller.count(REPORT) + console.count(REPORT)
    if shown != reports:
        raise Failed(f"{what}: {shown} failure reports, expected {reports}\ncaller: {caller[-900:]}\nconsole: {console}")
    farewells = caller.count("Thank you for using")
    if farewells > 1:
        raise Failed(f"{what}: the farewell was shown {farewells} times")
    lines = log_lines(shop)
    if len(lines) != len(log) or any(not line.startswith(want) for line, want in zip(lines, log)):
        raise Failed(f"{what}: KESTREL.ERR holds {lines}, expected lines starting {log}")
    if os.path.exists(os.path.join(shop, "THE-SOUK.NET")):
        raise Failed(f"{what}: the node-in-use file was left behind")


def run_case(bin_dir, root, name, network, script, status, reports, log, before=None, during=None, preexec=None,
             prefix=(), after=None):
    shop, cfg = new_shop(bin_dir, root, name, network)
    if before:
        before(shop)
    door = shop_files.Door(bin_dir, shop, cfg, preexec=preexec, prefix=prefix)
    what = f"{name} ({'multi-node' if network else 'single node'})"
    try:
        door.expect(script[0][0])
        if during:
            during(shop)
        door.send(script[0][1])
        shop_files.run_script(door, script[1:])
        if after:
            after(door)
        check_end(door, shop, what, status, reports, log)
    finally:
        door.close()
        for sub in ("", "pcb1"):
            os.chmod(os.path.join(shop, sub), 0o755)
    return shop, door


def both(case):
    """Runs case on a single-node and a multi-node system."""
    def run(bin_dir, root):
        return "; ".join(f"{'multi-node' if network else 'single node'}: {case(bin_dir, root, network)}"
                         for network in (False, True))
    run.__name__ = case.__name__
    return run


@both
def test_door_failure(bin_dir, root, network):
    def remove_floor(shop):
        os.remove(os.path.join(shop, "F1"))
    run_case(bin_dir, root, "door", network, MISSING_FLOOR, 1, 1, [DOOR_FAILURE_LINE], before=remove_floor)
    return "missing floor file: reported, logged, status 1"


@both
def test_failure_at_write_back(bin_dir, root, network):
    preexec = as_root_without_override()

    def read_only_sys(shop):
        os.chmod(os.path.join(shop, "pcb1", "PCBOARD.SYS"), 0o444)
    t0 = time.monotonic()
    run_case(bin_dir, root, "writeback", network, LEAVE, 1, 1, [sub_error(70, 5200)], during=read_only_sys,
             preexec=preexec)
    return f"read-only PCBOARD.SYS: one report, one log line, ended {time.monotonic() - t0:.1f} s after start"


@both
def test_endmon_not_writable(bin_dir, root, network):
    preexec = as_root_without_override()

    def from_monitor(shop):
        shop_files.write(os.path.join(shop, "pcb1", "ENDMON"), MONITOR_HANDOFF)

    def read_only_bbs_dir(shop):
        if os.path.exists(os.path.join(shop, "pcb1", "ENDMON")):
            raise Failed("the door did not take the ENDMON file at start-up")
        os.chmod(os.path.join(shop, "pcb1"), 0o555)
    shop, door = run_case(bin_dir, root, "endmon", network, LEAVE, 1, 1, [sub_error(70, 5210)], before=from_monitor,
                          during=read_only_bbs_dir, preexec=preexec)
    if "Returning to the DOOR monitor." not in door.text():
        raise Failed("the farewell did not name the door monitor")
    return "ENDMON in a read-only BBS directory: reported on the console, logged"


class SystemLog:
    """A datagram socket the door sees as /dev/log, in a mount namespace of its own."""

    SCRIPT = r'''set -e
mount --make-rprivate /
mount -t tmpfs tmpfs "$NEWDEV"
for f in null zero full random urandom tty; do touch "$NEWDEV/$f"; mount --bind "/dev/$f" "$NEWDEV/$f"; done
mkdir "$NEWDEV/pts"
mount --bind /dev/pts "$NEWDEV/pts"
ln -s pts/ptmx "$NEWDEV/ptmx"
ln -s "$SOCK" "$NEWDEV/log"
mount --rbind "$NEWDEV" /dev
exec "$@"
'''

    def __init__(self, root):
        self.path = os.path.join(root, "devlog")
        self.dev = os.path.join(root, "dev")
        os.mkdir(self.dev)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.setblocking(False)
        script = self.SCRIPT.replace("$NEWDEV", self.dev).replace("$SOCK", self.path)
        self.prefix = ["unshare", "--mount", "sh", "-c", script, "sh"]

    def usable(self, preexec):
        try:
            subprocess.run([*self.prefix, "true"], preexec_fn=preexec, check=True, capture_output=True, timeout=10)
            return True
        except (subprocess.SubprocessError, OSError):
            return False

    def messages(self):
        got = []
        while True:
            try:
                got.append(self.sock.recv(65536).decode("utf-8", "replace"))
            except BlockingIOError:
                return got

    def close(self):
        self.sock.close()


@both
def test_error_log_not_writable(bin_dir, root, network):
    preexec = as_root_without_override()
    syslog = SystemLog(tempfile.mkdtemp(dir=root))
    try:
        use_syslog = syslog.usable(preexec)

        def remove_floor(shop):
            os.remove(os.path.join(shop, "F1"))
            os.chmod(shop, 0o555)
        shop, door = run_case(bin_dir, root, "errlog", network, MISSING_FLOOR, 1, 1, [], before=remove_floor,
                              preexec=preexec, prefix=syslog.prefix if use_syslog else ())
        want = "The Souk on node 1: " + DOOR_FAILURE_LINE
        if door.log().count(want) != 1:
            raise Failed(f"standard error does not carry the unlogged line once:\n{door.log()}")
        if not use_syslog:
            return "read-only door directory: the line on standard error (no mount namespace here for /dev/log)"
        found = [m for m in syslog.messages() if want in m]
        if len(found) != 1:
            raise Failed(f"the system log got {found or syslog.messages()}, expected one message with {want!r}")
        if not found[0].startswith("<11>"):
            raise Failed(f"the system log message is not an error of the user facility: {found[0]!r}")
        return "read-only door directory: the line on standard error and in the system log"
    finally:
        syslog.close()


@both
def test_hang_ups(bin_dir, root, network):
    def hang_up_at_prompt(door):
        door.hang_up()
    run_case(bin_dir, root, "hangup", network, [("Are you ready to go shopping (Yes/No/Help)? ", "")], 2, 0, [],
             after=hang_up_at_prompt)

    def remove_floor(shop):
        os.remove(os.path.join(shop, "F1"))

    def hang_up_in_farewell(door):
        door.expect("Thank you for using")
        door.hang_up()
    run_case(bin_dir, root, "failhangup", network, MISSING_FLOOR, 1, 1, [DOOR_FAILURE_LINE], before=remove_floor,
             after=hang_up_in_farewell)
    return "hang-up: status 2, nothing logged; hang-up after a failure: status 1, logged"


TESTS = [test_door_failure, test_failure_at_write_back, test_endmon_not_writable, test_error_log_not_writable,
         test_hang_ups]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    return shop_files.run_tests("exit", TESTS, bin_dir, lambda test, root: test(bin_dir, root))


if __name__ == "__main__":
    sys.exit(main())
