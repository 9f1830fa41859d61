#!/usr/bin/env python3
"""The real souk and guess-door on a caller's telnet socket and on a
connect-back TCP line.

A small BBS node (telnet_bbs.py) answers the call of Debian's telnet client,
greets it as a BBS does and hands the door the socket under DOOR32.SYS (or
PCBOARD.SYS with KESTREL_COM1=telnet:fd:N). The client runs in a tmux pane
and negotiates as it always does; what it writes to its terminal is read raw
through the pane's pipe. For the Zmodem transfers the client runs on a pty of
the test's own, so that rz and sz can take over its terminal.

    python3 tests/e2e/test_telnet.py --bin <build>/bin --src <repo>
"""
import argparse
import os
import pty
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop  # noqa: E402
from caller import TIMEOUT, Caller, Failed  # noqa: E402
from soukshop import CRLF, ORDER_SCRIPT  # noqa: E402
from telnet_bbs import ConnectBackNode, TelnetNode  # noqa: E402
from test_guess_door import win_one_game  # noqa: E402
from test_money import offline_order  # noqa: E402
from tmux_pane import Pane  # noqa: E402

HANGUP_LIMIT = 1.0  # seconds from the caller's end to the door's
BYTES_255 = b"Marks: A\xffB\xff\xffC"  # a display-file line with bytes 255


def shop_with_255(root, name):
    shop = os.path.join(root, name)
    soukshop.make_shop(shop)
    with open(os.path.join(shop, "WELCOME"), "wb") as f:
        f.write(b"Welcome to the bazaar.\r\n" + BYTES_255 + b"\r\n")
    soukshop.write(os.path.join(shop, "SOUK.CFG"), CRLF.join([
        os.path.join(shop, "DOOR32.SYS"), "Test BBS", "SAM", "SYSOP", "1", "Acme", "1 Bazaar Road",
        "Market Town, ST 12345"]) + CRLF)
    return shop


def pcboard_cfg(shop):
    soukshop.write(os.path.join(shop, "NODE1.CFG"), CRLF.join([
        os.path.join(shop, "PCBOARD.SYS"), "Test BBS", "SAM", "SYSOP", "1", "Acme", "1 Bazaar Road",
        "Market Town, ST 12345"]) + CRLF)
    return "NODE1.CFG"


class PaneCaller(Caller):
    """The telnet client in a tmux pane: expect() reads what the client wrote
    to its terminal (the pane's pipe), send() types into the pane."""

    def __init__(self, pane, raw_path):
        Caller.__init__(self, -1)
        self.pane, self.raw_path = pane, raw_path

    def read(self, timeout):
        end = time.monotonic() + max(timeout, 0)
        while True:
            with open(self.raw_path, "rb") as f:
                f.seek(len(self.raw))
                chunk = f.read()
            if chunk:
                self.raw += chunk
                return True
            if time.monotonic() >= end:
                return False
            time.sleep(0.02)

    def send(self, text):
        parts = text.split("\r")
        for i, part in enumerate(parts):
            if part:
                self.pane.send(part, enter=False)
            if i < len(parts) - 1:
                self.pane.key("Enter")


def telnet_pane(root, name, port, columns=100):
    raw = os.path.join(root, name + ".raw")
    open(raw, "wb").close()
    pane = Pane(name, f"telnet 127.0.0.1 {port}", columns=columns, rows=25)
    pane.tmux("pipe-pane", "-o", "-t", "door", f"cat >> {raw}")
    return pane, PaneCaller(pane, raw)


def wait_door(door, timeout=TIMEOUT):
    try:
        return door.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        door.kill()
        door.wait()
        raise Failed("the door did not end")


def log_of(shop, name="door.log"):
    with open(os.path.join(shop, name), "rb") as f:
        return f.read().decode("utf-8", "replace")


def test_souk_with_a_telnet_client(bin_dir, root):
    shop = shop_with_255(root, "client")
    # The pane is a UTF-8 terminal; the bytes 255 go to a CP437 one.
    node = TelnetNode(bin_dir, shop, [os.path.join(bin_dir, "souk"), "SOUK.CFG"], env={"KESTREL_CHARSET": "cp437"})
    pane, caller = telnet_pane(root, "telnet-client", node.port)
    try:
        door = node.answer()
        if bytes([255, 251, 31]) not in node.client_said:
            raise Failed(f"the client did not agree to send its window size: {node.client_said!r}")
        caller.expect("Welcome to the bazaar.")
        caller.expect("Marks: ")
        if BYTES_255 not in caller.raw:
            raise Failed(f"the display file's bytes 255 arrived as {caller.raw[-60:]!r}")

        # A window-size report (80 columns is "P") while the caller answers.
        caller.expect(ORDER_SCRIPT[0][0])
        pane.resize(80, 25)
        time.sleep(0.3)
        caller.send(ORDER_SCRIPT[0][1])
        caller.expect(ORDER_SCRIPT[1][0])
        if not any(row.rstrip().endswith("(Yes/No/Help)? Y") for row in pane.history().split("\n")):
            raise Failed("the answer was not just Y:\n" + pane.history())
        # The map came after a clear screen: it starts on the top row.
        top = pane.rows()[0]
        if not top.strip():
            raise Failed("after a clear screen the cursor was not at home:\n" + pane.screen())

        caller.send(ORDER_SCRIPT[1][1])
        soukshop.run_script(caller, ORDER_SCRIPT[2:])
        status = wait_door(door)
        caller.expect("Connection closed by foreign host.")
    finally:
        pane.close()
        node.close()
    if status != 0:
        raise Failed(f"souk ended with status {status}:\n{log_of(shop)}")
    if len(soukshop.order_records(shop, 1)) != 1:
        raise Failed("no order in ORDER1.LOG")
    return "shopped through telnet under DOOR32.SYS; window-size report kept out of the answer; bytes 255 intact"


def test_client_quitting_ends_the_door(bin_dir, root):
    shop = shop_with_255(root, "quit")
    node = TelnetNode(bin_dir, shop, [os.path.join(bin_dir, "souk"), pcboard_cfg(shop)], drop_dir=shop,
                      kind="pcboard")
    pane, caller = telnet_pane(root, "telnet-quit", node.port)
    try:
        door = node.answer()
        caller.expect(ORDER_SCRIPT[0][0])
        pane.key("C-]")
        pane.wait_for("telnet>", what="the client's command prompt")
        pane.send("quit")
        quit_at = time.monotonic()
        status = wait_door(door, timeout=5)
        took = time.monotonic() - quit_at
    finally:
        pane.close()
        node.close()
    if status != 2:
        raise Failed(f"exit status {status}, expected 2 (carrier lost):\n{log_of(shop)}")
    if took > HANGUP_LIMIT:
        raise Failed(f"the door took {took:.2f} s to end after the client quit")
    return f"PCBOARD.SYS with KESTREL_COM1=telnet:fd:N; the door ended {took * 1000:.0f} ms after the client quit"


def client_on_pty(port):
    """Debian's telnet client on a pty of our own; returns (pid, the pty's master)."""
    pid, master = pty.fork()
    if pid == 0:
        os.execvp("telnet", ["telnet", "127.0.0.1", str(port)])
    return pid, master


def end_client(pid, master):
    try:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass
    os.close(master)


def test_zmodem_through_telnet(bin_dir, root):
    if not shutil.which("rz") or not shutil.which("sz"):
        raise Failed("lrzsz is not installed")
    shop = shop_with_255(root, "zmodem")
    # Every byte value, the bytes telnet treats specially, and bulk.
    catalogue = bytes(range(256)) * 64 + b"\xff\xff\r\0\r\n\r\xff\xfa\xff\xf0" * 500 + os.urandom(150000)
    with open(os.path.join(shop, "CAT.ZIP"), "wb") as f:
        f.write(catalogue)
    offline = os.path.join(root, "OFFLINE.LOG")
    soukshop.write(offline, offline_order("   4.50"))
    # A UTF-8 caller: the door's text is converted, the transfers stay binary.
    node = TelnetNode(bin_dir, shop, [os.path.join(bin_dir, "souk"), "SOUK.CFG"],
                      env={"PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""), "KESTREL_CHARSET": "utf8"})
    pid, master = client_on_pty(node.port)
    received = os.path.join(root, "zmodem-received")
    os.makedirs(received)

    # rz and sz talk to the client's terminal through a socket, so that they
    # cannot change its modes (their exit would throw their last bytes away).
    # The client keeps its escape character: they have control characters
    # escaped.
    def transfer(argv):
        t0 = time.monotonic()
        status = caller.transfer(argv, cwd=received)
        if status != 0:
            raise Failed(f"{argv[0]} ended with status {status}")
        return time.monotonic() - t0

    try:
        door = node.answer()
        caller = Caller(master)
        caller.expect(ORDER_SCRIPT[0][0])
        caller.send("Y\r")
        caller.expect("=> ")
        caller.send("D\r")
        caller.expect("Selection (1-8, 0-exit): ")
        caller.send("8\r")
        caller.expect("Start you download now")
        down = transfer(["rz", "-e"])
        caller.expect("Press <any key> to continue...")
        caller.send("\r")
        caller.expect("=> ")
        caller.send("U\r")
        caller.expect("Selection (1-9, 0-exit): ")
        caller.send("8\r")
        caller.expect("Start your upload now")
        up = transfer(["sz", "-e", "-q", offline])
        # When sz's closing header went out twice, the door's rz drops the
        # "OO" that followed it with the rest of what it had read, and waits
        # out two tries of 10 s before it ends.
        caller.expect("Here is what your ordered:", timeout=60)
        caller.expect("Press <any key> to continue...")
        caller.send("\r")
        for step in ("Here is your Ordering info:", "Your Order Number is: "):
            caller.expect(step)
            caller.expect("Press <any key> to continue...")
            caller.send("\r")
        caller.expect("Select Option (C, D, E, L, R)? ")
        caller.send("E\r")
        caller.expect("Press <any key> to continue...")
        caller.send("\r")
        caller.expect("Returning to")
        status = wait_door(door)
    finally:
        end_client(pid, master)
        node.close()
    with open(os.path.join(received, "CAT.ZIP"), "rb") as f:
        if f.read() != catalogue:
            raise Failed("the downloaded CAT.ZIP differs from the door's")
    if status != 0:
        raise Failed(f"souk ended with status {status}:\n{log_of(shop)}")
    if len(soukshop.order_records(shop, 1)) != 1:
        raise Failed("the uploaded order is not in ORDER1.LOG")
    return (f"{len(catalogue)} bytes down by Zmodem through the telnet client in {down:.2f} s, identical; "
            f"an off-line order up in {up:.2f} s, saved")


def guess_cfg(shop, first_line):
    soukshop.write(os.path.join(shop, "GUESS.CFG"), CRLF.join([first_line, "Test BBS", "SAM", "SYSOP", "100",
                                                               "7"]) + CRLF)


def test_guess_with_a_telnet_client(bin_dir, root):
    work = os.path.join(root, "guess-telnet")
    os.makedirs(work)
    guess_cfg(work, os.path.join(work, "DOOR32.SYS"))
    node = TelnetNode(bin_dir, work, [os.path.join(bin_dir, "guess-door"), "GUESS.CFG"], name="JANE PLAYER")
    pid, master = client_on_pty(node.port)
    try:
        door = node.answer()
        caller = Caller(master)
        caller.expect("Welcome to Guess 1.0, Jane!")
        score = win_one_game(caller)
        caller.expect("Do you want to see the high score list (Y/n)? ")
        caller.send("n\r")
        caller.expect("Play again (Y/N)? ")
        caller.send("n")
        caller.expect("Returning to")
        status = wait_door(door)
    finally:
        end_client(pid, master)
        node.close()
    if status != 0:
        raise Failed(f"guess-door ended with status {status}:\n{log_of(work)}")
    return f"one game won with {score} points through the telnet client"


def test_connect_back(bin_dir, root):
    shop = os.path.join(root, "connect-back")
    soukshop.make_shop(shop)
    cfg = soukshop.add_node(bin_dir, shop, 1)
    node = ConnectBackNode(shop, [os.path.join(bin_dir, "souk"), cfg], {"KESTREL": "PCBOARD"})
    conn = node.caller()
    try:
        caller = Caller(conn.fileno())
        soukshop.run_script(caller, ORDER_SCRIPT)
        status = wait_door(node.door)
    finally:
        conn.close()
    if status != 0:
        raise Failed(f"souk ended with status {status}:\n{log_of(shop)}")
    if len(soukshop.order_records(shop, 1)) != 1:
        raise Failed("no order in ORDER1.LOG")

    work = os.path.join(root, "connect-back-guess")
    os.makedirs(work)
    subprocess.run([os.path.join(bin_dir, "kestrel-mkdrop"), "--only", "door32", "--dir", work, "--name",
                    "JANE PLAYER"], check=True, capture_output=True, timeout=TIMEOUT)
    guess_cfg(work, os.path.join(work, "DOOR32.SYS"))
    node = ConnectBackNode(work, [os.path.join(bin_dir, "guess-door"), "GUESS.CFG"], {"KESTREL": "DOOR32"})
    conn = node.caller()
    try:
        caller = Caller(conn.fileno())
        caller.expect("Welcome to Guess 1.0, Jane!")
        win_one_game(caller)
        conn.close()  # the caller hangs up in the middle
        hung_up = time.monotonic()
        status = wait_door(node.door, timeout=5)
        took = time.monotonic() - hung_up
    finally:
        conn.close()
    if status != 2 or took > HANGUP_LIMIT:
        raise Failed(f"after the hang-up guess-door ended with status {status} in {took:.2f} s")
    return f"souk shopped and guess-door played on tcp:127.0.0.1:PORT; a hang-up ended it in {took * 1000:.0f} ms"


TESTS = [test_souk_with_a_telnet_client, test_client_quitting_ends_the_door, test_zmodem_through_telnet,
         test_guess_with_a_telnet_client, test_connect_back]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    for program in ("telnet", "tmux"):
        if not shutil.which(program):
            print(f"FAIL telnet: {program} is not installed")
            return 1
    return soukshop.run_tests("telnet", TESTS, bin_dir, lambda test, root: test(bin_dir, root),
                              programs=("souk", "guess-door", "kestrel-mkdrop"))


if __name__ == "__main__":
    sys.exit(main())
