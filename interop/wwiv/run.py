#!/usr/bin/env python3
"""The Souk inside a real WWIV, called over telnet on loopback.

    interop/wwiv/build.sh SOURCE_TREE WORK            # once: WWIV built in WORK
    python3 interop/wwiv/run.py --wwiv WORK --souk-build build [--dir RUN] [--port 23231]

Run as root: WWIV runs as the user `wwiv` (made when missing), the door as
that user too. A fresh BBS is made in RUN (default WORK/run), configured as
docs/sysop-guide.md says for WWIV, and called by scripted telnet callers:
log-on, the door, type-ahead, an order paid by card, a Zmodem download and
upload (real lrzsz at the caller), hang-ups at a prompt, during output and
during a transfer, two callers at once, a refusal, a UTF-8 caller, and two
set-ups the guide advises against (the STDIO exec mode, a raw line). It prints a table of results; the exit
status is the number of failed steps (0: all passed).
"""
import argparse
import datetime
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "interop", "common"))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
sys.path.insert(0, HERE)

import soukshop  # noqa: E402
from bbs import Wwiv, chown_tree  # noqa: E402
from results import Results  # noqa: E402
from telnet_caller import Failed, TelnetCaller  # noqa: E402

MAIN_MENU = "[General]: "
CHAIN_MENU = "Which Chain ("
READY = "Are you ready to go shopping (Yes/No/Help)? "
MAP = "=> "
PRESS = "Press <any key> to continue..."
OPTIONS = "Select Option (C, D, E, L, R)? "
REFUSED = "The Souk is not available now. The sysop has been told."
CARD = "4929000011112222"
# Code page 437 art in the welcome screen, and the Unicode a UTF-8 caller must see for it.
ART = "╔═╗ ▀▄ █▓▒░ ┌─┐ ñ é £"
USERS = [("SAM SYSOP", "SECRET1"), ("BUYER ONE", "SECRET2"), ("BUYER TWO", "SECRET3")]

# The guide's chain: a two-line script in the door's directory, given the
# DOOR.SYS path (%R, which carries the node) and the caller's telnet socket (%H).
RUN_SOUK = """#!/bin/sh
cd {door} || exit 3
exec {souk} --kind DOORSYS --dropfile "$1" --line "telnet:fd:$2" SOUK.CFG
"""
RUN_SOUK_ENV = """#!/bin/sh
cd {door} || exit 3
exec env KESTREL=DOORSYS KESTREL_DROPFILE="$1" KESTREL_COM1="telnet:fd:$2" {souk} SOUK.CFG
"""
# The STDIO exec mode the guide advises against, for the record.
RUN_SOUK_STDIO = """#!/bin/sh
cd {door} || exit 3
exec {souk} --kind DOORSYS --dropfile "$1" --line stdio SOUK.CFG
"""
RUN_SOUK_STDIO_ENV = """#!/bin/sh
cd {door} || exit 3
exec env KESTREL=DOORSYS KESTREL_DROPFILE="$1" KESTREL_COM1=stdio {souk} SOUK.CFG
"""
# The raw line, without telnet: shows what WWIV's socket carries.
RUN_SOUK_RAW = """#!/bin/sh
cd {door} || exit 3
exec {souk} --kind DOORSYS --dropfile "$1" --line "fd:$2" SOUK.CFG
"""

ORDER_TO_PAYMENT = soukshop.ORDER_SCRIPT[:16]
CARD_PAYMENT = [
    ("Payment Method (Visa,Mastercard,mail-In): ", "V\r"),
    ("Name on Card: ", "BUYER ONE\r"),
    ("Card Holder's Address: ", "1 Main St\r"),
    ("City: ", "Town\r"),
    ("State: ", "ST\r"),
    ("Zip: ", "12345\r"),
    ("(xxx) xxx-xxxx ", "(555) 555-0100\r"),
    ("Credit Card No.: ", CARD + "\r"),
    ("Expiration Date: ", "12/29\r"),
    ("Bank that issued card: ", "FIRST BANK\r"),
    ("City & State of Bank: ", "TOWN ST\r"),
    ("Is all the above Info Correct (Y/N)? ", "Y\r"),
    ("Is this correct (Y/N)? ", "Y\r"),
]
MAIL_PAYMENT = soukshop.ORDER_SCRIPT[16:18]
LEAVE_FROM_OPTIONS = [(OPTIONS, "E\r"), (PRESS, "\r")]


def run_steps(caller, steps, timeout=20):
    for what, typed in steps:
        caller.expect(what, timeout=timeout)
        if typed is not None:
            caller.send(typed)


class Run:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.wwiv)
        self.root = os.path.abspath(args.dir or os.path.join(self.work, "run"))
        self.bbs = Wwiv(self.work, self.root, args.port)
        self.door = os.path.join(self.root, "souk")
        self.prefix = os.path.join(self.root, "prefix")
        self.souk = os.path.join(self.prefix, "bin", "souk")
        self.results = Results(f"WWIV 5.9.0 (source tag {self.bbs.version()}), run {datetime.date.today().isoformat()}")
        self.catalogue = os.urandom(200000) + b"END"
        self.big_catalogue = os.urandom(4000000) + b"END"
        self.callers = []

    # set-up
    def script(self, name, form):
        path = os.path.join(self.door, name)
        with open(path, "w") as f:
            f.write(form.format(door=self.door, souk=self.souk))
        os.chmod(path, 0o755)
        return path

    def install_door(self):
        if os.path.exists(self.prefix):
            shutil.rmtree(self.prefix)
        subprocess.run(["cmake", "--install", os.path.abspath(self.args.souk_build), "--prefix", self.prefix],
                       check=True, capture_output=True)
        if os.path.exists(self.door):
            shutil.rmtree(self.door)
        soukshop.make_shop(self.door)
        soukshop.write(os.path.join(self.door, "WELCOME"), "Welcome to the bazaar.\r\n" + ART + "\r\n")
        self.write_catalogue(self.catalogue)
        # Line 1 is overridden by --dropfile; it names where node 1's DOOR.SYS lies.
        soukshop.write(os.path.join(self.door, "SOUK.CFG"), "\r\n".join([
            os.path.join(self.bbs.dir, "e", "1", "temp", "door.sys"), "Interop WWIV", "SAM", "SYSOP", "1",
            "Acme", "1 Bazaar Road", "Market Town, ST 12345"]) + "\r\n")
        self.secret = os.path.join(self.root, "orders.secret")
        orders = os.path.join(self.prefix, "bin", "souk-orders")
        if os.path.exists(orders):  # card numbers sealed with a key pair whose secret half is kept off the door
            if os.path.exists(self.secret):
                os.unlink(self.secret)
            subprocess.run([orders, "keygen", "--secret", self.secret, self.door], check=True, capture_output=True)
        self.script("run-souk", RUN_SOUK_ENV if self.args.env else RUN_SOUK)
        self.script("run-souk-stdio", RUN_SOUK_STDIO_ENV if self.args.env else RUN_SOUK_STDIO)
        self.script("run-souk-raw", RUN_SOUK_RAW)
        os.makedirs(os.path.join(self.root, "caller"), exist_ok=True)
        chown_tree(self.prefix)
        chown_tree(self.door)

    def write_catalogue(self, data):
        path = os.path.join(self.door, "CAT.ZIP")
        with open(path, "wb") as f:
            f.write(data)
        chown_tree(path)

    def chains(self):
        run_souk = os.path.join(self.door, "run-souk")
        return [
            {"filename": f"{run_souk} %R %H", "description": "The Souk", "exec_mode": "none", "multi_user": True},
            # the same door with a drop file that is not there
            {"filename": f"{run_souk} {self.root}/nowhere/door.sys %H", "description": "The Souk (misconfigured)",
             "exec_mode": "none", "multi_user": True},
            {"filename": f"{run_souk}-stdio %R", "description": "The Souk (STDIO)", "exec_mode": "STDIO",
             "multi_user": True},
            {"filename": f"{run_souk}-raw %R %H", "description": "The Souk (raw line)", "exec_mode": "none",
             "multi_user": True},
        ]

    def setup(self):
        self.bbs.make()
        self.install_door()
        self.bbs.configure(self.chains())
        self.bbs.start()

    # calls
    def call(self, charset="cp437"):
        c = TelnetCaller(self.args.port, charset=charset)
        self.callers.append(c)
        c.expect("NN: ", timeout=30)
        return c

    def bbs_sessions(self):
        out = subprocess.run(["pgrep", "-u", "wwiv", "-x", "bbs"], capture_output=True, text=True).stdout
        return out.split()

    def wait_idle(self, timeout=30):
        """Every caller hung up and WWIV's every node free again."""
        for c in self.callers:
            c.hang_up()
        self.callers.clear()
        deadline = time.monotonic() + timeout
        while self.bbs_sessions() and time.monotonic() < deadline:
            time.sleep(0.1)

    def new_user(self, name, password):
        c = self.call()
        c.send("NEW\r")
        steps = [("More? [Y/n/c]", "\r"), ("More? [Y/n/c]", "\r"), ("Create a new user account", "Y"),
                 ("How wide is your screen", "\r"), ("How tall is your screen", "\r"),
                 ("Name (alias or real)", name + "\r"), ("Item to change or [Q] to Quit : ", "Q"),
                 ("Do you want a different password (Y/N)? ", "Y"), ("Please enter a new password", password + "\r"),
                 ("PW: ", password + "\r")]
        run_steps(c, steps)
        # every new user is asked for validation feedback
        run_steps(c, [("Enter message now", "Interop run.\r/S\r")])
        self.to_main_menu(c)
        self.leave_bbs(c)

    def leave_bbs(self, c):
        c.send("O")
        c.expect("What would you like to do? ", timeout=10)
        c.send("O")
        c.wait_closed(10)
        c.hang_up()

    def to_main_menu(self, c):
        answers = {"SY: ": "SYSOP\r", "More? [Y/n/c]": "\r", "Read your mail now? ": "N",
                   "For New Messages? ": "N", "Anonymous? ": "N", "Copy this mail to others? ": "N",
                   "Attach a file to this message? ": "N"}
        for _ in range(20):
            c.expect(MAIN_MENU, *answers, timeout=30)
            if c.last == MAIN_MENU:
                return
            if answers[c.last]:
                c.send(answers[c.last])
        raise Failed("no main menu after 20 log-on screens")

    def logon(self, user, charset="cp437"):
        _, password = USERS[user]
        c = self.call(charset)
        c.send(f"{user + 1}\r")
        c.expect("PW: ")
        c.send(password + "\r")
        self.to_main_menu(c)
        return c

    def start_door(self, c, chain=1, join=False):
        c.send(".")
        c.expect(CHAIN_MENU)
        c.send(str(chain))  # WWIV takes a digit at once: an Enter after it would be type-ahead
        if join:
            c.expect("Care to join in? ")
            c.send("Y")

    def souks(self):
        out = subprocess.run(["pgrep", "-u", "wwiv", "-x", "souk"], capture_output=True, text=True).stdout
        return [int(p) for p in out.split()]

    def sz_rz(self):
        out = subprocess.run(["pgrep", "-u", "wwiv", "-l", "^(sz|rz|lsz|lrz|kestrel-dsz)$"], capture_output=True,
                             text=True).stdout
        return out.split()

    def wait_no_door(self, timeout=15):
        """Seconds until no souk runs, or None."""
        t0 = time.monotonic()
        while time.monotonic() - t0 < timeout:
            if not self.souks():
                return time.monotonic() - t0
            time.sleep(0.05)
        return None

    def back_to_bbs(self, c):
        """After the door's farewell, WWIV's chain menu within 10 s."""
        c.expect(CHAIN_MENU, timeout=10)

    def log_off(self, c):
        for _ in range(3):  # a stray key can bring the chain list back once more
            c.send("Q")
            c.expect(MAIN_MENU, CHAIN_MENU)
            if c.last == MAIN_MENU:
                break
        self.leave_bbs(c)

    # steps
    def step(self, name, expected, action):
        try:
            seen, ok = action()
        except (Failed, soukshop.Failed, OSError, subprocess.SubprocessError, ValueError) as e:
            seen, ok = f"error: {e}", False
        self.results.add(name, expected, seen, ok)
        self.clear()
        self.wait_idle()
        return ok

    def clear(self):
        """No door left over from a failed step."""
        for pid in self.souks():
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def order_log(self, node):
        try:
            return soukshop.order_records(self.door, node)
        except soukshop.Failed:
            return None

    def step_logon(self):
        c = self.logon(1)
        self.log_off(c)
        return "main menu reached, logged off", True

    def step_door_start(self):
        c = self.logon(1)
        t0 = time.monotonic()
        self.start_door(c)
        c.expect("Hello, BUYER", timeout=20)
        c.expect(READY, timeout=20)
        took = time.monotonic() - t0
        art = ART in c.text()  # a CP437 terminal: the art's bytes as they are
        c.send("N\r")
        c.expect(PRESS)
        c.send("\r")
        c.expect("The Souk Door Ver 3.05")
        self.back_to_bbs(c)
        self.log_off(c)
        return (f"greeting and first question {took:.1f} s after the chain was chosen, the art in CP437 "
                f"{'unchanged' if art else 'CHANGED'}; back at the chain menu"), art

    def step_type_ahead(self):
        c = self.logon(1)
        c.send(".")
        c.expect(CHAIN_MENU)
        c.send("1\r")  # WWIV takes the digit; the Enter waits for whoever reads next
        c.expect(READY, timeout=20)
        c.drain(1.5)
        answered = "Help - Menu Command Information" in c.text()[c.seen:]
        c.send("N\r")
        run_steps(c, [(PRESS, "\r"), ("The Souk Door Ver 3.05", None)])
        self.back_to_bbs(c)
        self.log_off(c)
        if answered:
            return "the Enter answered the first question (the help screen came)", False
        return "the first question still waits 1.5 s later: the Enter did not reach it", True

    def step_card_order(self):
        before = len(self.order_log(1) or [])
        c = self.logon(1)
        self.start_door(c)
        run_steps(c, ORDER_TO_PAYMENT + CARD_PAYMENT)
        c.expect("Your Order Number is: ")
        number = c.expect("\r\n").strip()
        run_steps(c, [(PRESS, "\r")] + LEAVE_FROM_OPTIONS)
        self.back_to_bbs(c)
        self.log_off(c)
        records = self.order_log(1)
        if records is None or len(records) != before + 1:
            return f"ORDER1.LOG holds {records and len(records)} records, expected {before + 1}", False
        leaks = self.card_in_clear()
        if leaks:
            return f"order {number} saved; the card number is in clear in {leaks}", False
        unsealed = self.unseal()
        return (f"order {number} saved as record {before + 1} of ORDER1.LOG; the card number in clear nowhere; "
                f"{unsealed}"), "reads back" in unsealed

    def unseal(self):
        orders = os.path.join(self.prefix, "bin", "souk-orders")
        if not os.path.exists(self.secret):
            return "no key pair (souk-orders missing)"
        out = subprocess.run([orders, "read", "--secret", self.secret, os.path.join(self.door, "ORDER1.LOG")],
                             capture_output=True)
        return "souk-orders read reads back the number" if CARD.encode() in out.stdout else "souk-orders read fails"

    def card_in_clear(self):
        found = []
        for top in (self.door, self.bbs.dir):
            for root, _, files in os.walk(top):
                for name in files:
                    path = os.path.join(root, name)
                    try:
                        with open(path, "rb") as f:
                            if CARD.encode() in f.read():
                                found.append(os.path.relpath(path, self.root))
                    except OSError:
                        pass
        if CARD in self.bbs.output():
            found.append("wwivd's output")
        return found

    def step_download(self):
        c = self.logon(1)
        self.start_door(c)
        run_steps(c, [(READY, "Y\r"), (MAP, "D\r"), ("0-exit): ", "8\r")])
        c.expect("now.............")
        caller_dir = self.fresh_caller_dir()
        t0 = time.monotonic()
        status = c.transfer(["rz", "-b"], cwd=caller_dir)
        took = time.monotonic() - t0
        c.expect("Transfer completed.", timeout=10)
        c.expect(PRESS)
        c.send("\r")
        c.expect(MAP)
        c.send("OFF\r")
        c.expect(PRESS)
        c.send("\r")
        c.expect("The Souk Door Ver 3.05")
        self.back_to_bbs(c)
        self.log_off(c)
        names = os.listdir(caller_dir)
        if status != 0 or len(names) != 1:
            return f"rz ended {status}, the caller has {names}", False
        with open(os.path.join(caller_dir, names[0]), "rb") as f:
            got = f.read()
        if got != self.catalogue:
            return f"{names[0]}: {len(got)} bytes, not the catalogue's {len(self.catalogue)} (or different)", False
        return f"rz 0; {names[0]} byte for byte ({len(got)} bytes, {took:.1f} s)", True

    def fresh_caller_dir(self):
        d = os.path.join(self.root, "caller")
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        return d

    def step_upload(self):
        before = len(self.order_log(1) or [])
        c = self.logon(1)
        self.start_door(c)
        caller_dir = self.fresh_caller_dir()
        lines = ["BUYER ONE", "0101891200", "BUYER ONE", "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "(217) 555-1212",
                 "BUYER ONE", "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "(217) 555-1212", "MAIL-IN", "", "", "", "",
                 "U.P.S. Brown", " 2", "1001", "Oil lamp", "9.95", "1002", "Wick", ".25", "  10.20", "   4.50",
                 "  14.70"]
        soukshop.write(os.path.join(caller_dir, "OFFLINE.LOG"), "\r\n".join(lines) + "\r\n")
        run_steps(c, [(READY, "Y\r"), (MAP, "U\r"), ("0-exit): ", "8\r")])
        c.expect("now.............")
        status = c.transfer(["sz", "OFFLINE.LOG"], cwd=caller_dir)
        c.expect("Transfer completed.", timeout=10)
        c.expect("Hold while we read in your order.")
        while True:
            c.expect(PRESS, OPTIONS)
            if c.last == OPTIONS:
                c.send("E\r")
                c.expect(PRESS)
                c.send("\r")
                break
            c.send("\r")
        c.expect("The Souk Door Ver 3.05")
        self.back_to_bbs(c)
        self.log_off(c)
        records = self.order_log(1) or []
        if status != 0 or len(records) != before + 1:
            return f"sz ended {status}; ORDER1.LOG holds {len(records)} records, expected {before + 1}", False
        got = records[-1]
        want = list(lines)
        want[1] = got[1]
        if got != want:
            return "the saved order differs from the upload", False
        return f"sz 0; the order saved as uploaded (order {got[1].strip()})", True

    def hang_up_check(self, c, what):
        running = self.souks()
        if not running:
            return f"{what}: no souk was running before the hang-up", False
        c.hang_up()
        took = self.wait_no_door()
        if took is None:
            return f"{what}: the door still runs 15 s after the hang-up", False
        left = self.sz_rz()
        if left:
            return f"{what}: door gone in {took:.1f} s, but {left} left running", False
        files = sorted(n for n in os.listdir(self.door) if re.fullmatch(r"(SEND|RECV)\d+\.BAT|OFFLINE\d+\.LOG", n))
        if files:
            return f"{what}: door gone in {took:.1f} s, but {files} left in its directory", False
        free = self.node_free()
        return f"{what}: door gone in {took:.1f} s, nothing left running or behind; {free}", True

    def node_free(self):
        """Whether the node takes a new call: WWIV's own end of the call."""
        try:
            c = self.call()
            c.hang_up()
            return "WWIV answers the next call"
        except (Failed, OSError) as e:
            return f"the next call fails: {e}"

    def step_hang_up_prompt(self):
        c = self.logon(1)
        self.start_door(c)
        run_steps(c, [(READY, "Y\r")])
        c.expect(MAP)
        time.sleep(0.3)
        return self.hang_up_check(c, "at the map prompt")

    def step_hang_up_output(self):
        # A help screen of a few very long lines: the caller stops reading, and the
        # door is left writing into a full socket when the line drops.
        long_line = "x" * 400000
        soukshop.write(os.path.join(self.door, "HELPB"),
                       "".join(f"Line {i} {long_line}\r\n" for i in range(1, 16)))
        chown_tree(self.door)
        c = self.logon(1)
        self.start_door(c)
        run_steps(c, [(READY, "Y\r"), (MAP, "H\r"), ("Which Command do you need Help with => ", "B\r")])
        c.expect("Line 1 ")
        time.sleep(1.5)
        doing = ", ".join(sorted({self.wchan(pid) for pid in self.souks()}))
        seen, ok = self.hang_up_check(c, f"while the door was writing (in {doing})")
        return seen, ok

    def wchan(self, pid):
        try:
            with open(f"/proc/{pid}/wchan") as f:
                return f.read().strip() or "running"
        except OSError:
            return "gone"

    def step_hang_up_transfer(self):
        self.write_catalogue(self.big_catalogue)
        try:
            c = self.logon(1)
            self.start_door(c)
            run_steps(c, [(READY, "Y\r"), (MAP, "D\r"), ("0-exit): ", "8\r")])
            c.expect("now.............")
            thread, _ = c.start_transfer(["rz", "-b"], cwd=self.fresh_caller_dir())
            time.sleep(1.0)
            result = self.hang_up_check(c, "during a Zmodem download")
            thread.join(10)
            return result
        finally:
            self.write_catalogue(self.catalogue)

    def step_two_callers(self):
        logs = {n: len(self.order_log(n) or []) for n in (1, 2)}
        one = self.logon(1)
        two = self.logon(2)
        self.start_door(one)
        run_steps(one, [(READY, None)])
        self.start_door(two, join=True)
        run_steps(two, [(READY, None)])
        errors = []
        nodes = {}

        def shop(c, label):
            try:
                c.send("Y\r")
                run_steps(c, ORDER_TO_PAYMENT[1:] + MAIL_PAYMENT)
                c.expect("Your Order Number is: ")
                nodes[label] = c.expect("\r\n").strip()
                run_steps(c, [(PRESS, "\r")] + LEAVE_FROM_OPTIONS)
                self.back_to_bbs(c)
                self.log_off(c)
            except (Failed, OSError) as e:
                errors.append(f"{label}: {e}")
        threads = [threading.Thread(target=shop, args=(one, "node 1")), threading.Thread(target=shop, args=(two, "node 2"))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        if errors:
            return "; ".join(errors), False
        now = {n: len(self.order_log(n) or []) for n in (1, 2)}
        if now[1] != logs[1] + 1 or now[2] != logs[2] + 1:
            return f"order logs: ORDER1.LOG {logs[1]}→{now[1]}, ORDER2.LOG {logs[2]}→{now[2]}", False
        return (f"both shopped at once ('Care to join in?' answered Y); orders {nodes['node 1']} and "
                f"{nodes['node 2']} in ORDER1.LOG and ORDER2.LOG"), True

    def step_refusal(self):
        err_before = self.kestrel_err()
        out_before = len(self.bbs.output())
        c = self.logon(1)
        self.start_door(c, chain=2)
        c.expect(REFUSED, timeout=20)
        t_notice = time.monotonic()
        # The notice must stay readable: WWIV's next screen comes only when the door ends.
        c.expect(CHAIN_MENU, timeout=15)
        stayed = time.monotonic() - t_notice
        self.log_off(c)
        err = self.kestrel_err()[len(err_before):]
        said = self.bbs.output()[out_before:]
        reason = re.search(r"File: \S*nowhere\S*, not found on disk", said)
        where = "the reason in wwivd's output" if reason else "the reason NOT in wwivd's output"
        ok = stayed >= 4.0 and len(err) == 1 and bool(reason)
        return (f"notice shown, WWIV's menu {stayed:.1f} s later; {len(err)} new KESTREL.ERR line(s); {where}"), ok

    def kestrel_err(self):
        try:
            with open(os.path.join(self.door, "KESTREL.ERR"), "rb") as f:
                return f.read().decode("cp437").split("\r\n")[:-1]
        except OSError:
            return []

    def step_utf8(self):
        c = self.logon(1, charset="utf-8")
        self.start_door(c)
        c.expect(READY, timeout=20)
        text = c.text()
        c.send("Y\r")
        run_steps(c, [(MAP, "D\r"), ("0-exit): ", "8\r")])
        c.expect("now.............")
        caller_dir = self.fresh_caller_dir()
        status = c.transfer(["rz", "-b"], cwd=caller_dir)
        c.expect("Transfer completed.", timeout=10)
        run_steps(c, [(PRESS, "\r"), (MAP, "OFF\r"), (PRESS, "\r")])
        self.back_to_bbs(c)
        self.log_off(c)
        got = b""
        names = os.listdir(caller_dir)
        if names:
            with open(os.path.join(caller_dir, names[0]), "rb") as f:
                got = f.read()
        zmodem = "Zmodem download byte for byte" if status == 0 and got == self.catalogue else \
            f"Zmodem download failed (rz {status}, {len(got)} bytes)"
        if ART in text:
            return f"the welcome's CP437 art arrived as the same Unicode characters; {zmodem}", "failed" not in zmodem
        line = next((ln for ln in text.split("\n") if "\ufffd" in ln or "╔" in ln), "")
        return f"art line arrived as {line.strip()[:40]!r}; {zmodem}", False

    def failing_download(self, chain):
        """A Zmodem download through a chain set up as the guide advises against; the download should fail."""
        c = self.logon(1)
        self.start_door(c, chain=chain)
        c.expect(READY, timeout=20)
        c.send("Y\r")
        run_steps(c, [(MAP, "D\r"), ("0-exit): ", "8\r")])
        c.expect("now.............")
        caller_dir = self.fresh_caller_dir()
        try:
            status = c.transfer(["rz", "-b"], cwd=caller_dir, timeout=45)
        except Failed as e:
            status = str(e)
        got = b""
        for name in os.listdir(caller_dir):
            with open(os.path.join(caller_dir, name), "rb") as f:
                got = f.read()
        if status == 0 and got == self.catalogue:
            return "rz ended 0 and the file arrived whole", False
        return f"the download fails (rz: {status}; {len(got)} of {len(self.catalogue)} bytes)", True

    def step_stdio(self):
        return self.failing_download(3)

    def step_raw_line(self):
        return self.failing_download(4)

    def run(self):
        self.setup()
        try:
            for name, pw in USERS:
                self.new_user(name, pw)
                self.wait_idle()
            steps = [
                ("log-on", "a WWIV user logs on and reaches the main menu", self.step_logon),
                ("door start", "chain 1 starts souk with the guide's command line; its first question comes",
                 self.step_door_start),
                ("type-ahead", "an Enter typed after the chain's digit does not answer the door's first question",
                 self.step_type_ahead),
                ("card order", "an order paid by card is saved; the card number is in clear nowhere",
                 self.step_card_order),
                ("Zmodem download", "CAT.ZIP reaches the caller's rz byte for byte", self.step_download),
                ("Zmodem upload", "the caller's sz sends OFFLINE.LOG; the order is saved as sent", self.step_upload),
                ("hang-up at a prompt", "the door ends within seconds, nothing left", self.step_hang_up_prompt),
                ("hang-up during output", "the door ends within seconds, nothing left", self.step_hang_up_output),
                ("hang-up during a transfer", "the door and the transfer program end", self.step_hang_up_transfer),
                ("two callers at once", "two nodes shop at once; each order in its node's log",
                 self.step_two_callers),
                ("refusal", "a misconfigured chain: the caller reads the notice, WWIV waits for the door; "
                 "the reason in KESTREL.ERR and wwivd's output", self.step_refusal),
                ("UTF-8 caller", "the CP437 art arrives as Unicode; a Zmodem download still works", self.step_utf8),
                ("STDIO exec mode (not advised)", "a Zmodem download fails: WWIV's STDIO pump is not binary-safe",
                 self.step_stdio),
                ("raw line fd:%H (not advised)", "a Zmodem download fails: WWIV's socket carries telnet, so the "
                 "door must double byte 255 (telnet:fd:%H)", self.step_raw_line),
            ]
            only = set(self.args.only.split(",")) if self.args.only else None
            for name, expected, action in steps:
                if only and name not in only:
                    continue
                self.step(name, expected, action)
        finally:
            self.bbs.stop()
            self.clear()
        print(self.results.table())
        return self.results.failed()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wwiv", required=True, help="build.sh's work directory (src/ and build/)")
    parser.add_argument("--souk-build", required=True, help="the door's CMake build directory")
    parser.add_argument("--dir", help="where the BBS is made (default WWIV/run); emptied first")
    parser.add_argument("--port", type=int, default=23231)
    parser.add_argument("--env", action="store_true", help="name the settings by environment, not options")
    parser.add_argument("--only", help="comma-separated step names")
    args = parser.parse_args()
    if os.geteuid() != 0:
        parser.error("run as root: WWIV and the door run as the user wwiv")
    return min(Run(args).run(), 100)


if __name__ == "__main__":
    sys.exit(main())
