#!/usr/bin/env python3
"""The Souk inside a real Synchronet, called over telnet on loopback.

    python3 interop/synchronet/run.py --sbbs SBBSDIR --door PREFIX [--table FILE]

SBBSDIR is a Synchronet installed by build.sh; PREFIX is where the door was
installed (`cmake --install build --prefix PREFIX`: PREFIX/bin/souk,
kestrel-dsz). Run as root: the BBS drops to the user "sbbs" (made by the
caller of this script, see interop/README.md), which owns the BBS's files and
the door's directory. Each run sets the BBS up afresh (configure.py), starts
it, calls it, stops it and prints the table of results.
"""
import argparse
import datetime
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "interop", "common"))
sys.path.insert(0, HERE)

import bbs  # noqa: E402
import configure  # noqa: E402
from results import Results  # noqa: E402
from telnet_caller import Failed, TelnetCaller  # noqa: E402

MAP = "=> "
MENU = "0-exit): "
PRESS = "Press <any key> to continue..."
OPTIONS = "Select Option (C, D, E, L, R)? "
READY = "Are you ready to go shopping (Yes/No/Help)? "
PROGRAMS = "Which or Quit: "
NOTICE = "The Souk is not available now. The sysop has been told."
CARD = "4000 0000 0000 0002"
HANGUP_LIMIT = 5.0  # seconds from a hang-up to the door's end

# What Synchronet asks between the password and its main menu, and the answers.
LOGON_PROMPTS = [("[Hit a key]", " "), ("Enter number of bulletin or [Quit]: ", "Q"),
                 ("new messages? ", "N"), ("Notices: ", None)]


class Run:
    def __init__(self, sbbs, results):
        self.sbbs = sbbs
        self.results = results
        self.caller_dir = tempfile.mkdtemp(prefix="sbbs-caller-")
        self.calls = []  # every call made, so that a step that fails leaves no caller logged on
        with open(os.path.join(sbbs.door_dir, "CAT.ZIP"), "rb") as f:
            self.catalogue = f.read()

    # --- the caller's way through Synchronet -------------------------------------
    def log_on(self, user, charset="cp437", binary=True):
        """A call as SyncTERM makes it (binary mode both ways), logged on to Synchronet's main menu."""
        c = TelnetCaller(self.sbbs.port, charset=charset, binary=binary)
        self.calls.append(c)
        banner = c.expect("Login: ")
        m = re.search(r"NODE: (\d+)", banner)
        c.node = int(m.group(1)) if m else None
        c.send(user + "\r")
        c.expect("PW: ", "Password: ")
        c.send(configure.PASSWORD + "\r")
        while True:
            c.expect(*[p for p, _ in LOGON_PROMPTS], timeout=30)
            answer = dict(LOGON_PROMPTS)[c.last]
            if answer is None:
                break
            c.send(answer)
        c.drain(0.5)
        return c

    @staticmethod
    def bbs_expect(c, text, timeout=None):
        """Waits for Synchronet's text; a message from another node ("[Hit a key]") is dismissed on the way."""
        while True:
            between = c.expect(text, "[Hit a key]", timeout=timeout)
            if c.last == text:
                return between
            c.send(" ")

    def open_door(self, c, name="The Souk", listing=None):
        """From the main menu (or from the program list shown in listing) into an online program;
        returns the time it was chosen."""
        if listing is None:
            c.send("X")
            self.bbs_expect(c, "Which, Quit or [1]: ")
            c.send("1")
            listing = self.bbs_expect(c, PROGRAMS)
        m = re.search(r"^\s*(\d+) \S (" + re.escape(name) + r")[ \r]*$", listing, re.M)
        if not m:
            raise Failed(f"{name!r} is not in the program list:\n{listing}")
        count = len(re.findall(r"^\s*\d+ \S ", listing, re.M))
        number = int(m.group(1))
        started = time.monotonic()
        # Synchronet takes a number at once when no longer number could follow it.
        c.send(str(number) + ("\r" if number * 10 <= count else ""))
        return started

    def into_door(self, user, charset="cp437"):
        c = self.log_on(user, charset)
        self.open_door(c)
        c.expect(READY, timeout=30)
        return c

    def leave_door(self, c):
        """From the map to the cashier's exit, then back at Synchronet's program list."""
        c.send("C\r")
        c.expect(OPTIONS)
        c.send("E\r")
        c.expect(PRESS)
        c.send(" ")
        c.expect("The Souk Door Ver")
        c.expect(PROGRAMS, timeout=20)

    def card_order(self, c, name="Jane Shopper"):
        """One item from the store at the entrance, paid by Visa, shipped to name; returns the order number."""
        c.send("L\r")
        c.expect("Which item are you interested in? ")
        c.send("1\r")
        c.expect("Would you like to (Re-view Continue Order)? ")
        c.send("O\r")
        c.expect("Your order has been saved.")
        c.expect(PRESS)
        c.send(" ")
        c.expect("Which item are you interested in? ")
        c.send("0\r")
        c.expect(MAP)
        c.send("C\r")
        c.expect(OPTIONS)
        c.send("C\r")
        c.expect("Selection: ")
        c.send("3\r")
        for prompt, reply in [("Name: ", name), ("Address: ", "12 Elm Street"), ("City: ", "Springfield"),
                              ("State: ", "ME"), ("Zip: ", "04000"), ("Phone: ", "(207) 555-0142")]:
            c.expect(prompt)
            c.send(reply + "\r")
        c.expect("Is all the above Info Correct (Y/N)? ")
        c.send("Y\r")
        c.expect("Payment Method (Visa,Mastercard,mail-In): ")
        c.send("Visa\r")
        for prompt, reply in [("Name on Card: ", "J Q Shopper"), ("Card Holder's Address: ", "PO Box 7"),
                              ("City: ", "Springfield"), ("State: ", "ME"), ("Zip: ", "04001"),
                              ("Phone: ", "207-555-0143"), ("Credit Card No.: ", CARD),
                              ("Expiration Date: ", "12/30"), ("Bank that issued card: ", "First Harbour Bank"),
                              ("City & State of Bank: ", "Kestrel Bay, ME")]:
            c.expect(prompt)
            c.send(reply + "\r")
        c.expect("Is all the above Info Correct (Y/N)? ")
        c.send("Y\r")
        c.expect("Is this correct (Y/N)? ")
        c.send("Y\r")
        c.expect("Your Order Number is: ")
        number = c.expect("\r\n").strip()
        c.expect(PRESS)
        c.send(" ")
        c.expect(OPTIONS)
        c.send("R\r")
        c.expect(MAP)
        return number

    def download(self, c, hang_up_after=None, timeout=90):
        for name in os.listdir(self.caller_dir):
            os.unlink(os.path.join(self.caller_dir, name))
        c.send("D\r")
        c.expect(MENU)
        c.send("8\r")
        c.expect("now.............")
        return c.transfer(["rz"], cwd=self.caller_dir, hang_up_after=hang_up_after, timeout=timeout)

    def received(self):
        path = os.path.join(self.caller_dir, "CAT.ZIP")
        if not os.path.exists(path):
            return f"nothing arrived ({os.listdir(self.caller_dir)})"
        with open(path, "rb") as f:
            got = f.read()
        if got != self.catalogue:
            return f"CAT.ZIP arrived with {len(got)} bytes, {'different' if len(got) == len(self.catalogue) else ''}"
        return None

    def door_gone(self, pids, limit=HANGUP_LIMIT):
        """Seconds until none of pids runs, or None."""
        t0 = time.monotonic()
        while time.monotonic() - t0 < limit:
            if not set(pids) & set(self.sbbs.doors()):
                return time.monotonic() - t0
            time.sleep(0.05)
        return None

    def leftovers(self):
        left = [n for n in os.listdir(self.sbbs.door_dir)
                if n.upper().startswith(("SEND", "RECV", "OFFLINE")) or n.startswith(".kestrel")]
        return left

    def orders(self, node):
        path = os.path.join(self.sbbs.door_dir, f"ORDER{node}.LOG")
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            text = f.read().decode("cp437")
        return [line for line in text.split("\r\n")]


def steps(run, sbbs, r):
    state = {}

    def step(name, expected, body):
        """A row of the table; the calls a step leaves open are hung up after it, except the visit's own
        call while its steps run through."""
        def guarded():
            try:
                return body()
            except Exception:
                state.pop("c", None)
                raise
        made = len(run.calls)
        passed = r.step(name, expected, guarded)
        ended = False
        for c in run.calls[made:] + run.calls[:made]:
            if c is not state.get("c") and not c.closed:
                c.close()
            ended = ended or (c in run.calls[made:] and c is not state.get("c"))
        if ended:  # Synchronet logs a caller off after the call's door has ended
            run.door_gone(sbbs.doors(), 15)
            time.sleep(2)
        return passed

    def visit():
        """The call that goes through a visit's steps: a new one in the door at the map if a step failed."""
        if "c" not in state:
            c = run.into_door(configure.CALLERS[0][0])
            c.send("Y\r")
            c.expect(MAP)
            state["c"] = c
            state["pids"] = sbbs.doors()
        return state["c"]

    # --- one caller through every step of a visit ---------------------------------
    def log_on():
        c = run.log_on(configure.CALLERS[0][0])
        state["c"] = c
        return True, "Synchronet's main menu after the password, the bulletins and the new-message question"
    step("Log-on", "the caller reaches Synchronet's main menu", log_on)

    def door_start():
        c = state["c"]
        started = run.open_door(c)
        between = c.expect(READY, timeout=30)
        took = time.monotonic() - started
        greeting = re.search(r"Hello, (\S+)", between)
        state["pids"] = sbbs.doors()
        junk = [b for b in (b"\xff\xfb", b"\xff\xfd") if b in c.raw]
        ok = greeting is not None and not junk
        return ok, (f"first question {took:.1f} s after the choice; greeted "
                    f"{greeting.group(1) if greeting else 'nobody'}; no telnet bytes on screen" if not junk
                    else f"telnet commands reached the screen: {junk}")
    if not step("Door start", "the door's first question; no telnet junk on screen", door_start):
        return

    def card_order():
        c = state["c"]
        c.send("Y\r")
        c.expect(MAP)
        node = c.node
        number = run.card_order(c)
        log = run.orders(node)
        clear = CARD.replace(" ", "") in "".join(log).replace(" ", "")
        sealed = [line for line in log if line.startswith("SEALED:")]
        opened = subprocess.run([os.path.join(sbbs.door_prefix, "bin", "souk-orders"), "read", "--secret",
                                 sbbs.secret_key, os.path.join(sbbs.door_dir, f"ORDER{node}.LOG")],
                                capture_output=True, timeout=30).stdout.decode("cp437")
        unsealed = CARD in opened or CARD.replace(" ", "") in opened
        return (number in log and not clear and sealed and unsealed,
                f"order {number} in ORDER{node}.LOG; card number "
                f"{'IN CLEAR' if clear else 'sealed' if sealed else 'missing'} there"
                f"{', and souk-orders read gives it back' if unsealed else ', and souk-orders read does not give it back'}")
    step("Card order", "an order number; the order in ORDER<node>.LOG with the card number sealed (ORDERS.PUB)",
         card_order)

    def download():
        c = visit()
        status = run.download(c)
        c.expect("Transfer completed.")
        c.expect(PRESS)
        c.send(" ")
        c.expect(MAP)
        wrong = run.received()
        return status == 0 and wrong is None, (f"rz status {status}; " + (wrong or
                                               f"CAT.ZIP whole ({len(run.catalogue)} bytes, "
                                               f"{run.catalogue.count(255)} of them 0xFF)"))
    step("Zmodem download", "rz receives CAT.ZIP byte for byte; back at the map", download)

    def upload():
        c = visit()
        node = c.node
        before = len([x for x in run.orders(node) if x == "UPLOADED BUYER"])
        lines = ["UPLOADED BUYER", "0101891200", "UPLOADED BUYER", "1 MAIN ST", "SPRINGFIELD", "IL", "62701",
                 "(217) 555-1212", "UPLOADED BUYER", "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "(217) 555-1212",
                 "MAIL-IN", "", "", "", "", "U.P.S. Brown", " 2", "1001", "Oil lamp", "9.95", "1002", "Wick", ".25",
                 "  10.20", "   4.50", "  14.70"]
        with open(os.path.join(run.caller_dir, "OFFLINE.LOG"), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("cp437"))
        c.send("U\r")
        c.expect(MENU)
        c.send("8\r")
        c.expect("now.............")
        status = c.transfer(["sz", "OFFLINE.LOG"], cwd=run.caller_dir)
        c.expect("Transfer completed.")
        c.expect("Hold while we read in your order.")
        while True:
            c.expect(PRESS, OPTIONS)
            if c.last == OPTIONS:
                c.send("R\r")
                break
            c.send(" ")
        c.expect(MAP)
        after = len([x for x in run.orders(node) if x == "UPLOADED BUYER"])
        return status == 0 and after > before, f"sz status {status}; the uploaded order saved in ORDER{node}.LOG"
    step("Zmodem upload", "sz sends an off-line order; the door saves it", upload)

    def leave():
        c = visit()
        run.leave_door(c)
        gone = run.door_gone(state["pids"])
        c.close()
        state.pop("c")
        return gone is not None, f"farewell, then Synchronet's program list; door ended ({gone:.2f} s)" \
            if gone is not None else "the door still runs"
    step("Leaving the door", "the farewell, then Synchronet's program list", leave)

    def type_ahead():
        c = run.log_on(configure.CALLERS[0][0])
        run.open_door(c)
        c.send("Y\r")  # typed before the door's first screen: it must not answer the first question
        c.expect(READY, timeout=30)
        c.drain(2)
        ok = MAP not in c.text()[c.seen:]
        c.send("Y\r")
        c.expect(MAP)
        run.leave_door(c)
        c.close()
        return ok, ("the first question waited for the caller's answer" if ok
                    else "the keys typed before the door started answered its first question")
    step("Type-ahead", "keys typed while the door starts do not answer its first question", type_ahead)

    # --- hang-ups --------------------------------------------------------------------
    def hang_up(where):
        def body():
            c = run.into_door(configure.CALLERS[0][0])
            pids = sbbs.doors()
            c.send("Y\r")
            c.expect(MAP)
            if where == "prompt":
                c.hang_up()
            elif where == "output":
                c.send("E\r")
                while len(c.raw) < 20 and c.read(5):
                    pass
                c.send("H\r")
                c.hang_up()
            elif run.download(c, hang_up_after=len(run.catalogue) // 4) is not None:
                return False, "the download ended before the caller could hang up"
            gone = run.door_gone(pids)
            time.sleep(0.3)
            left = run.leftovers()
            ok = gone is not None and not left
            return ok, (f"door ended {gone:.2f} s after the hang-up" if gone is not None else "the door still runs") + \
                (f"; left behind: {left}" if left else "; nothing left behind")
        return body
    step("Hang-up at a prompt", f"the door ends within {HANGUP_LIMIT:.0f} s, nothing left behind", hang_up("prompt"))
    step("Hang-up during output", f"the door ends within {HANGUP_LIMIT:.0f} s, nothing left behind",
           hang_up("output"))
    step("Hang-up during a Zmodem download", f"the door ends within {HANGUP_LIMIT:.0f} s, nothing left behind",
           hang_up("transfer"))

    def node_free():
        c = run.into_door(configure.CALLERS[0][0])
        c.send("Y\r")
        c.expect(MAP)
        run.leave_door(c)
        c.close()
        return True, "a new call reaches the door again and leaves it"
    step("Next call after the hang-ups", "the BBS and the door serve the next call", node_free)

    # --- two callers at once -----------------------------------------------------------
    def two_callers():
        outcome = {}

        def one(user):
            try:
                c = run.into_door(user)
                c.send("Y\r")
                c.expect(MAP)
                node = c.node
                number = run.card_order(c, name=user)
                status = run.download(c)
                c.expect("Transfer completed.")
                c.expect(PRESS)
                c.send(" ")
                c.expect(MAP)
                run.leave_door(c)
                c.close()
                outcome[user] = (number, status, node)
            except Exception as e:  # noqa: BLE001
                outcome[user] = e
        users = [configure.CALLERS[1][0], configure.CALLERS[2][0]]
        threads = [threading.Thread(target=one, args=(u,)) for u in users]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        errors = [f"{u}: {v}" for u, v in outcome.items() if isinstance(v, Exception)]
        if errors:
            return False, "; ".join(errors)
        logs = {n: run.orders(n) for n in range(1, 5)}
        placed = {u: [n for n, log in logs.items() if u in log] for u in users}
        ok = all(placed[u] == [outcome[u][2]] and outcome[u][1] == 0 for u in users) and \
            outcome[users[0]][2] != outcome[users[1]][2]
        return ok, "; ".join(f"{u} on node {outcome[u][2]}: order {outcome[u][0]} in "
                             f"{', '.join(f'ORDER{n}.LOG' for n in placed[u]) or 'no log'}, rz status {outcome[u][1]}"
                             for u in users)
    step("Two callers at once", "both shop, order and download at the same time, each order in its node's log",
           two_callers)

    # --- the refusal ---------------------------------------------------------------------
    def refusal():
        c = run.log_on(configure.CALLERS[0][0])
        # The caller reads it: the notice stays on the screen until a key, or 5 s.
        run.open_door(c, "The Souk (misconfigured)")
        c.expect(NOTICE, timeout=30)
        shown = time.monotonic()
        listing = run.bbs_expect(c, PROGRAMS, timeout=30)
        untouched = time.monotonic() - shown
        run.open_door(c, "The Souk (misconfigured)", listing)
        c.expect(NOTICE, timeout=30)
        shown = time.monotonic()
        c.send(" ")
        run.bbs_expect(c, PROGRAMS, timeout=30)
        after_key = time.monotonic() - shown
        c.close()
        quiet = 4.5 <= untouched and after_key < 2.0
        err = ""
        path = os.path.join(sbbs.door_dir, "KESTREL.ERR")
        if os.path.exists(path):
            err = open(path, "rb").read().decode("cp437").strip().splitlines()[-1]
        logged = [line for line in sbbs.log().splitlines() if "nowhere" in line]
        ok = quiet and err and logged
        shown = (f"the notice stayed {untouched:.1f} s untouched, {after_key:.1f} s when the caller pressed a key; "
                 f"KESTREL.ERR: {err!r}; ")
        return ok, shown + (f"Synchronet's log: {logged[-1].split(' ', 4)[-1]!r}" if logged else
                            "nothing in Synchronet's log")
    step("Refusal (a drop file that does not exist)",
           "the one-line notice stays until a key; the reason in KESTREL.ERR and Synchronet's log", refusal)

    # --- a UTF-8 caller ------------------------------------------------------------------
    def utf8_caller():
        c = run.log_on(configure.CALLERS[0][0], charset="utf-8")
        run.open_door(c)
        between = c.expect(READY, timeout=30)
        art = "█▀▀▀ █▀▀█" in between and "\ufffd" not in between
        c.send("Y\r")
        c.expect(MAP)
        status = run.download(c)
        c.expect("Transfer completed.")
        c.expect(PRESS)
        c.send(" ")
        c.expect(MAP)
        wrong = run.received()
        run.leave_door(c)
        c.close()
        detected = "UTF-8" in sbbs.log()
        return art and status == 0 and wrong is None, (
            f"Synchronet {'detected' if detected else 'did not detect'} UTF-8; the welcome art "
            f"{'arrived as Unicode block characters' if art else 'arrived garbled (U+FFFD)'}; rz status {status}"
            f"{'; ' + wrong if wrong else '; CAT.ZIP whole'}")
    step("UTF-8 caller", "the CP437 art as the same Unicode characters; Zmodem still byte for byte", utf8_caller)

    # --- the guide's other set-ups, and the ones it advises against ---------------------------------
    def variant(program, charset="cp437", binary=True, works=True, user=0):
        def body():
            c = run.log_on(configure.CALLERS[user][0], charset=charset, binary=binary)
            run.open_door(c, program)
            between = c.expect(READY, timeout=30)
            junk = b"\xff\xfb\x01" in c.raw or b"\xff\xfd" in c.raw
            art = "█▀▀▀ █▀▀█" in between
            pids = sbbs.doors()
            c.send("Y\r")
            c.expect(MAP)
            try:
                status = run.download(c, timeout=90 if works else 30)
            except Failed as e:
                status = str(e).split(";")[0]
            wrong = run.received()
            seen = (f"telnet offers {'on the screen' if junk else 'not on the screen'}; the art "
                    f"{'right' if art else 'garbled'}; rz {status}; {wrong or 'CAT.ZIP whole'}")
            if not works:
                c.close()
                return wrong is not None, seen
            c.expect("Transfer completed.")
            c.expect(PRESS)
            c.send(" ")
            c.expect(MAP)
            c.hang_up()
            gone = run.door_gone(pids)
            seen += f"; hung up at the map: door ended {gone:.2f} s later" if gone is not None else \
                "; hung up at the map: the door still runs"
            return wrong is None and not junk and art and gone is not None, seen
        return body
    step("Line from DOOR32.SYS (no --line)",
         "the door takes Synchronet's socket from DOOR32.SYS line 2 as a raw line: shopping, Zmodem, hang-up",
         variant("The Souk (line from DOOR32.SYS)"))
    step("PCBOARD.SYS drop file", "the same with PCBoard PCBOARD.SYS and kestrel-mkdrop's PCBOARD.DAT and USERS",
         variant("The Souk (PCBOARD.SYS)"))
    step("Standard I/O (--line stdio), DOOR32.SYS", "the same on Synchronet's pty, Translate Character Set No",
         variant("The Souk (Standard I/O)"))
    step("Standard I/O (--line stdio), PCBOARD.SYS", "the same on Synchronet's pty, Translate Character Set No",
         variant("The Souk (Standard I/O, PCBOARD.SYS)"))
    step("Line as telnet:fd:%H (not advised)",
         "the door's telnet offers reach the screen and a Zmodem download fails: %H carries no telnet",
         variant("The Souk (telnet line)", works=False, user=2))
    step("Translate Character Set Yes (not advised), a UTF-8 caller",
         "a Zmodem download fails: Synchronet changes the door's bytes on the way",
         variant("The Souk (translated)", charset="utf-8", works=False, user=1))
    step("Translate Character Set Yes (not advised), a CP437 caller",
         "a Zmodem download fails: Synchronet changes the door's bytes on the way",
         variant("The Souk (translated)", works=False, user=1))
    step("A caller without binary mode (not advised)",
         "a Zmodem download of a file with CR NUL in it fails: outside binary mode telnet reads CR NUL as CR",
         variant("The Souk", binary=False, works=False))

    # --- the card stays private ----------------------------------------------------------------
    def card_private():
        digits = CARD.replace(" ", "").encode()
        places = [sbbs.log_path, os.path.join(sbbs.door_dir, "KESTREL.ERR")]
        for d in ("node1", "node2", "node3", "node4", "data/logs"):
            top = os.path.join(sbbs.sbbsdir, d)
            for root, _, files in os.walk(top):
                places += [os.path.join(root, f) for f in files]
        found = []
        for p in places:
            try:
                if digits in open(p, "rb").read().replace(b" ", b""):
                    found.append(p)
            except OSError:
                pass
        return not found, "the card number is in none of them" if not found else f"the card number is in {found}"
    step("Card number kept out of logs", "not in Synchronet's logs, its node directories or KESTREL.ERR",
           card_private)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sbbs", required=True, help="the installed Synchronet (build.sh's SBBSDIR)")
    ap.add_argument("--door", required=True, help="the door's install prefix (PREFIX/bin/souk)")
    ap.add_argument("--shop", default=os.path.join(REPO, "demo", "shop"), help="the shop to install")
    ap.add_argument("--user", default="sbbs", help="the user the BBS runs as")
    ap.add_argument("--port", type=int, help="the telnet port (default: a free one)")
    ap.add_argument("--command", help="the online program's command line (default: the guide's)")
    ap.add_argument("--table", help="also write the table to this file")
    args = ap.parse_args()

    sbbs = bbs.Synchronet(args.sbbs, args.door, args.shop, user=args.user, port=args.port, command=args.command)
    sbbs.prepare()
    version = sbbs.version()
    souk_version = subprocess.run([sbbs.souk, "--version"], capture_output=True, text=True).stdout.strip()
    rev_file = os.path.join(os.path.dirname(os.path.realpath(os.path.join(args.sbbs, "exec"))), ".interop-rev")
    rev = open(rev_file).read().strip()[:10] if os.path.exists(rev_file) else "unknown"
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    r = Results(f"{version} (git {rev}), {souk_version.splitlines()[0] if souk_version else 'souk'}, {date}")
    print(f"command line: {sbbs.command}", flush=True)
    sbbs.start()
    try:
        run = Run(sbbs, r)
        steps(run, sbbs, r)
    finally:
        sbbs.stop()
    table = r.table() + f"\n\nCommand line: `{sbbs.command}`\n"
    print()
    print(table)
    if args.table:
        with open(args.table, "w") as f:
            f.write(table)
    return 1 if r.failed() else 0


if __name__ == "__main__":
    sys.exit(main())
