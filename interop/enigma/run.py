#!/usr/bin/env python3
"""The Souk inside a real ENiGMA½, set up as docs/sysop-guide.md says, called
over telnet on loopback by Debian's telnet client; prints the table of
results (Markdown, for docs/interop.md).

    interop/enigma/run.py --bbs WORK/enigma-bbs --bin BUILD/bin [--work DIR]

WORK/enigma-bbs is a tree that build.sh made; BUILD/bin holds souk (and
kestrel-dsz, which the door's transfers run). Each run lays a fresh
configuration, database and door directory (WORK/doors/souk by default).
Exit status: the number of failed steps.
"""
import argparse
import datetime
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "interop", "common"))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import soukshop  # noqa: E402
from bbs import USERS, Enigma  # noqa: E402
from results import Results  # noqa: E402
from soukshop import CRLF, ORDER_SCRIPT  # noqa: E402
from telnet_call import Failed, TelnetCall  # noqa: E402

FIRST_QUESTION = "Are you ready to go shopping (Yes/No/Help)? "
MENU_PROMPT = "...cmd:"
HANGUP_LIMIT = 3.0  # seconds from the caller's hang-up to the door's end
CARD = "4929000011112222"
# ORDER_SCRIPT up to the payment question, then a card, up to its confirmation.
CARD_ORDER = soukshop.card_order(CARD)
AFTER_SAVE = ORDER_SCRIPT[19:]  # after the order number
# The top row of the demo's welcome art: CP437 block characters.
ART = "\u2588\u2580\u2580\u2580 \u2588\u2580\u2580\u2588"


def back_to_doors_menu(call):
    """The door's last pause answered: the BBS's doors menu returns."""
    call.expect("Press <any key> to continue...")
    call.send("\r")
    call.expect("Doors Menu", timeout=15)


def make_door_dir(door_dir, bin_dir, secret):
    """The door's directory: the test shop, the demo's welcome art, SOUK.CFG,
    and the public key that card numbers are sealed with (the secret key in
    the file secret, outside it)."""
    shutil.rmtree(door_dir, ignore_errors=True)
    soukshop.make_shop(door_dir)
    if os.path.exists(secret):
        os.unlink(secret)
    subprocess.run([os.path.join(bin_dir, "souk-orders"), "keygen", "--secret", secret, door_dir], check=True,
                   capture_output=True, timeout=30)
    shutil.copy(os.path.join(REPO, "demo", "shop", "WELCOMEG"), os.path.join(door_dir, "WELCOMEG"))
    with open(os.path.join(REPO, "demo", "shop", "CAT.ZIP"), "rb") as f:
        catalogue = f.read()
    # Every byte value, the bytes telnet treats specially, then the demo's catalogue.
    with open(os.path.join(door_dir, "CAT.ZIP"), "wb") as f:
        f.write(bytes(range(256)) * 16 + b"\xff\xff\r\0\r\n\r\xff\xfa\xff\xf0" * 100 + catalogue)
    # Line 1 is overridden by --dropfile on every call.
    soukshop.write(os.path.join(door_dir, "SOUK.CFG"), CRLF.join([
        "DOOR32.SYS", "Souk Interop", "SAM", "SYSOP", "1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"]) + CRLF)


class Run:
    def __init__(self, bbs, door_dir, bin_dir, secret):
        self.bbs = bbs
        self.door_dir = door_dir
        self.bin_dir = bin_dir
        self.secret = secret

    def call(self, term="ansi", charset="cp437"):
        return TelnetCall(self.bbs.port, term=term, charset=charset)

    def logon(self, call, user):
        name, password, _ = user
        call.expect("lOGIN", timeout=30)
        call.send("\r")
        call.expect("PASSW")
        call.send(name + "\r")
        call.send(password + "\r")
        # The log-on screens, each waiting for a key; a screen may be drawn
        # twice, so the rest of it is read before the key goes.
        keys = {">> smash your keyboard <<": "\r", "yEAH! / nah": "\r", "yes / no": "n"}
        while True:
            call.expect(MENU_PROMPT, *keys)
            if call.last == MENU_PROMPT:
                return
            call.drain(0.3)
            call.seen = len(call.text())
            call.send(keys[call.last])

    def open_door(self, call, command="SOUK"):
        """From the main menu into the doors menu and the door; returns the seconds to its first question."""
        call.send("d\r")
        call.expect("Doors Menu")
        t0 = time.monotonic()
        call.send(command + "\r")
        if command != "NOSOUK":
            call.expect(FIRST_QUESTION, timeout=15)
        return time.monotonic() - t0

    def doors(self):
        """The door processes ENiGMA½ runs now: pid -> the drop file they were given."""
        found = {}
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/stat") as f:
                    stat = f.read()
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            if ppid == self.bbs.proc.pid and os.path.basename(argv[0]) == b"souk":
                drop = argv[argv.index(b"--dropfile") + 1].decode() if b"--dropfile" in argv else ""
                found[int(pid)] = drop
        return found

    def door_gone(self, pids, limit):
        """Seconds until none of pids runs, or None when one still runs after limit."""
        t0 = time.monotonic()
        while time.monotonic() - t0 < limit:
            if not set(pids) & set(self.doors()):
                return time.monotonic() - t0
            time.sleep(0.05)
        return None

    def exits(self):
        """The door's exit statuses, in the order ENiGMA½ logged them."""
        return [r.get("exitCode") for r in self.bbs.log_records() if r.get("msg") == "Door exited"]

    def orders(self, node):
        return soukshop.order_records(self.door_dir, node)

    def hang_up_and_time(self, call, what):
        """Hangs up; returns the seconds until the door was gone and its exit status."""
        pids = list(self.doors())
        if not pids:
            raise Failed(f"no door was running {what}")
        logged = len(self.exits())
        call.hang_up()
        took = self.door_gone(pids, 30)
        if took is None:
            raise Failed(f"the door still ran 30 s after the caller hung up {what}")
        return took, self.next_exit(logged)

    def next_exit(self, logged, limit=5):
        """The exit status ENiGMA½ logs after the first logged ones."""
        t0 = time.monotonic()
        while time.monotonic() - t0 < limit:
            exits = self.exits()
            if len(exits) > logged:
                return exits[logged]
            time.sleep(0.05)
        return None


def shop_and_order(run, results, call, node):
    logged = len(run.exits())
    with results.step("card order", "the order saved in ORDER<node>.LOG, the card sealed there (in clear in no "
                                    "file of the door's), unsealed by souk-orders") as row:
        call.send(CARD_ORDER[0][1])
        soukshop.run_script(call, CARD_ORDER[1:])
        call.expect("Your Order Number is: ")
        number = call.expect("\r").strip()
        for what, typed in AFTER_SAVE:
            call.expect(what)
            if typed:
                call.send(typed)
        records = run.orders(node)
        clear = [name for name in os.listdir(run.door_dir)
                 if os.path.isfile(os.path.join(run.door_dir, name))
                 and CARD.encode() in open(os.path.join(run.door_dir, name), "rb").read()]
        unsealed = subprocess.run([os.path.join(run.bin_dir, "souk-orders"), "read", "--secret", run.secret,
                                   os.path.join(run.door_dir, f"ORDER{node}.LOG")], capture_output=True, timeout=30)
        row.seen = (f"order {number}; {len(records)} record(s) in ORDER{node}.LOG; souk-orders read: "
                    + ("the card back" if CARD.encode() in unsealed.stdout else "no card"))
        if len(records) != 1 or CARD.encode() not in unsealed.stdout:
            row.status = "FAIL"
        if clear:
            row.seen += f"; the card in clear in {', '.join(clear)}"
            row.status = "FAIL"
    with results.step("back to the BBS", "the door ends with status 0 and the BBS's doors menu returns") as row:
        call.expect("Returning to")
        call.expect("Doors Menu", timeout=15)
        status = run.next_exit(logged)
        row.seen = f"doors menu again; exit status {status}"
        if status != 0:
            row.status = "FAIL"


def start_download(run, call):
    call.send("Y\r")
    call.expect("=> ")
    call.send("D\r")
    call.expect("Selection (1-8, 0-exit): ")
    call.send("8\r")
    call.expect("Start you download now")


def download(run, call, received):
    """rz at the caller's end; returns (identical, what was seen)."""
    t0 = time.monotonic()
    try:
        status = call.transfer(["rz", "-e", "-y"], cwd=received, timeout=20)
    except Failed as e:
        status = str(e).splitlines()[0]
    took = time.monotonic() - t0
    got = os.path.join(received, "CAT.ZIP")
    with open(os.path.join(run.door_dir, "CAT.ZIP"), "rb") as f:
        sent = f.read()
    same = os.path.exists(got) and open(got, "rb").read() == sent
    state = "identical" if same else "not received" if not os.path.exists(got) else "different"
    return same, f"rz status {status} after {took:.1f} s; {len(sent)} bytes sent, the file {state}"


def upload(run, call, offline, logged):
    """At the map: sz sends the off-line order, and the door takes it to the
    end of the call; returns (what was seen, whether it was saved)."""
    before = len(run.orders(1)) + len(run.orders(2))
    call.send("U\r")
    call.expect("Selection (1-9, 0-exit): ")
    call.send("8\r")
    call.expect("Start your upload now")
    t0 = time.monotonic()
    try:
        status = call.transfer(["sz", "-e", "-q", offline], timeout=20)
    except Failed as e:
        status = str(e).splitlines()[0]
    seen = f"sz status {status} after {time.monotonic() - t0:.1f} s"
    call.expect("Here is what your ordered:", timeout=60)
    call.expect("Press <any key> to continue...")
    call.send("\r")
    for step in ("Here is your Ordering info:", "Your Order Number is: "):
        call.expect(step)
        call.expect("Press <any key> to continue...")
        call.send("\r")
    call.expect("Select Option (C, D, E, L, R)? ")
    call.send("E\r")
    back_to_doors_menu(call)
    added = len(run.orders(1)) + len(run.orders(2)) - before
    exit_status = run.next_exit(logged)
    seen += f"; {added} order(s) added; exit status {exit_status}"
    return seen, status == 0 and added == 1 and exit_status == 0


def zmodem(run, results):
    """Download and upload by Zmodem through the BBS, rz and sz at the caller's end."""
    received = tempfile.mkdtemp(prefix="souk-zmodem-")
    offline = os.path.join(received, "OFFLINE.LOG")
    soukshop.write(offline, CRLF.join([
        "JANE DOE", "0101891200", "JANE DOE", "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "(217) 555-1212",
        "JANE DOE", "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "(217) 555-1212", "MAIL-IN", "", "", "", "",
        "U.P.S. Brown", " 1", "L1", "Brass lamp", "24.95", "  24.95", "   4.50", "  29.45"]) + CRLF)
    call = run.call()
    try:
        run.logon(call, USERS[1])
        logged = len(run.exits())
        run.open_door(call)
        start_download(run, call)
        with results.step("Zmodem download", "CAT.ZIP (every byte value) byte for byte") as row:
            same, row.seen = download(run, call, received)
            if not same:
                row.status = "FAIL"
        call.expect("Press <any key> to continue...", timeout=60)
        call.send("\r")
        call.expect("=> ")
        with results.step("Zmodem upload", "an off-line order, saved in ORDER<node>.LOG") as row:
            row.seen, ok = upload(run, call, offline, logged)
            if not ok:
                row.status = "FAIL"
    finally:
        call.close()
    time.sleep(1)

    call = run.call(term="xterm", charset="utf-8")
    try:
        run.logon(call, USERS[1])
        logged = len(run.exits())
        run.open_door(call)
        call.send("Y\r")
        call.expect("=> ")
        with results.step("Zmodem upload, UTF-8 caller", "an off-line order, saved in ORDER<node>.LOG") as row:
            row.seen, ok = upload(run, call, offline, logged)
            if not ok:
                row.status = "FAIL"
    finally:
        call.close()
    time.sleep(1)

    # A UTF-8 caller's download: ENiGMA½ turns each byte >= 0x80 into UTF-8.
    call = run.call(term="xterm", charset="utf-8")
    try:
        run.logon(call, USERS[1])
        run.open_door(call)
        start_download(run, call)
        shutil.rmtree(received)
        os.makedirs(received)
        same, seen = download(run, call, received)
        if same:
            with results.step("Zmodem download, UTF-8 caller", "CAT.ZIP byte for byte") as row:
                row.seen = seen
        else:
            results.cannot("Zmodem download, UTF-8 caller", "CAT.ZIP byte for byte",
                           "ENiGMA½ re-encodes the door's bytes >= 0x80 as UTF-8 for a UTF-8 terminal: " + seen)
        with results.step("hang-up during a transfer", f"the door ends within {HANGUP_LIMIT:.0f} s") as row:
            took, status = run.hang_up_and_time(call, "during the download")
            row.seen = f"door gone {took * 1000:.0f} ms after the hang-up, exit status {status}"
            if took > HANGUP_LIMIT:
                row.status = "FAIL"
    finally:
        call.close()
        shutil.rmtree(received, ignore_errors=True)


def first_call(run, results):
    call = run.call()
    try:
        with results.step("log-on", "the main menu") as row:
            t0 = time.monotonic()
            run.logon(call, USERS[1])
            row.seen = f"main menu {time.monotonic() - t0:.1f} s after the call"
        with results.step("door start", "the door's first question") as row:
            took = run.open_door(call)
            ports = run.bbs.listeners()
            row.seen = f"first question {took:.2f} s after the command; BBS listening on {', '.join(ports)}"
            if any(not p.startswith("127.0.0.1:") for p in ports):
                row.status = "FAIL"
        if results.rows[-1].status == "pass":
            shop_and_order(run, results, call, 1)
    finally:
        call.close()


def hang_up_at_prompt(run, results):
    with results.step("hang-up at a prompt", f"the door ends within {HANGUP_LIMIT:.0f} s") as row:
        call = run.call()
        try:
            run.logon(call, USERS[1])
            run.open_door(call)
            took, status = run.hang_up_and_time(call, "at the first question")
        finally:
            call.close()
        row.seen = f"door gone {took * 1000:.0f} ms after the hang-up, exit status {status}"
        if took > HANGUP_LIMIT:
            row.status = "FAIL"


def hang_up_during_output(run, results):
    with results.step("hang-up during output", f"the door ends within {HANGUP_LIMIT:.0f} s") as row:
        call = run.call()
        try:
            run.logon(call, USERS[1])
            run.open_door(call)
            shown = len(call.raw)
            call.send("H\r")  # the help display, hung up on as it comes
            while len(call.raw) == shown and call.read(5):
                pass
            took, status = run.hang_up_and_time(call, "during the help display")
        finally:
            call.close()
        row.seen = f"door gone {took * 1000:.0f} ms after the hang-up, exit status {status}"
        if took > HANGUP_LIMIT:
            row.status = "FAIL"


def two_callers(run, results):
    with results.step("two callers at once", "each in the door on its own node, each order in its node's log") as row:
        before = {n: len(run.orders(n)) for n in (1, 2)}
        calls = [run.call(), run.call()]
        try:
            for c, user in zip(calls, USERS[1:]):
                run.logon(c, user)
            for c in calls:
                run.open_door(c)
            drops = sorted(run.doors().values())
            errors = []

            def shop(c):
                try:
                    c.send(ORDER_SCRIPT[0][1])
                    soukshop.run_script(c, ORDER_SCRIPT[1:])
                    c.expect("Doors Menu", timeout=15)
                except Exception as e:  # noqa: BLE001
                    errors.append(str(e).splitlines()[0])

            threads = [threading.Thread(target=shop, args=(c,)) for c in calls]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        finally:
            for c in calls:
                c.close()
        added = {n: len(run.orders(n)) - before[n] for n in (1, 2)}
        row.seen = f"drop files {', '.join(drops)}; orders added by node: {added}"
        if errors:
            raise Failed("; ".join(errors))
        if added != {1: 1, 2: 1}:
            row.status = "FAIL"


NOTICE = "The Souk is not available now. The sysop has been told."


def refuse(run, call):
    """Opens the refused door; returns the exits logged before and the seconds to the notice."""
    run.logon(call, USERS[1])
    logged = len(run.exits())
    run.open_door(call, "NOSOUK")
    t0 = time.monotonic()
    call.expect(NOTICE, timeout=15)
    return logged, time.monotonic() - t0


def refusal(run, results):
    with results.step("refusal", "the caller reads the notice; the door waits 5 s for a key and exits 3; "
                                 "KESTREL.ERR says why") as row:
        call = run.call()
        try:
            logged, notice = refuse(run, call)
            shown = time.monotonic()
            call.expect("Doors Menu", timeout=15)
            held = time.monotonic() - shown
            status = run.next_exit(logged)
            err = []
            path = os.path.join(run.door_dir, "KESTREL.ERR")
            if os.path.exists(path):
                with open(path, "rb") as f:
                    err = f.read().decode("cp437").strip().splitlines()[-1:]
            row.seen = (f"notice after {notice:.2f} s, on screen {held:.1f} s until the BBS's menu; "
                        f"exit status {status}; KESTREL.ERR: {err[0] if err else 'nothing'}")
            if status != 3 or held < 4 or not err:
                row.status = "FAIL"
        finally:
            call.close()


def refusal_key(run, results):
    with results.step("refusal, a key", "a key ends the refused door at once") as row:
        call = run.call()
        try:
            logged, _ = refuse(run, call)
            t0 = time.monotonic()
            call.send(" ")
            call.expect("Doors Menu", timeout=15)
            took = time.monotonic() - t0
            status = run.next_exit(logged)
            row.seen = f"the BBS's menu {took:.2f} s after the key; exit status {status}"
            if took > 1.5 or status != 3:
                row.status = "FAIL"
        finally:
            call.close()


def utf8_caller(run, results):
    with results.step("UTF-8 caller", "the door's CP437 art as the same Unicode characters") as row:
        call = run.call(term="xterm", charset="utf-8")
        try:
            run.logon(call, USERS[1])
            run.open_door(call)
            text = call.text()
            row.seen = "art arrived as Unicode" if ART in text else "art not found in the caller's text"
            if ART not in text:
                row.status = "FAIL"
            call.send("N\r")
            back_to_doors_menu(call)
        finally:
            call.close()


def hang_up_after_another(run, results):
    """ENiGMA½ arms its kill on hang-up with a one-shot listener that any
    caller's hang-up uses up: on io: socket the door still ends by its
    connection; on io: stdio, which the guide advises against, it runs on."""
    for step, command, others, runs_on, expected in [
            ("io: socket, after another hang-up", "SOUK", True, False,
             "the door ends when its caller hangs up, though another caller hung up first"),
            ("io: stdio, alone (not advised)", "STDIOSOUK", False, False,
             "the door is killed when its caller hangs up"),
            ("io: stdio, after another hang-up (not advised)", "STDIOSOUK", True, True,
             "the door runs on after its caller hangs up, once another caller has hung up first")]:
        with results.step(step, expected) as row:
            a, b = run.call(), run.call() if others else None
            pids = []
            try:
                run.logon(a, USERS[1])
                run.open_door(a, command)
                pids = list(run.doors())
                if b:
                    run.logon(b, USERS[2])
                    b.hang_up()
                    time.sleep(1)
                a.hang_up()
                left = run.door_gone(pids, 10)
                row.seen = (f"door gone {left * 1000:.0f} ms after its caller hung up" if left is not None
                            else "the door still ran 10 s after its caller hung up")
                if (left is None) != runs_on:
                    row.status = "FAIL"
            finally:
                a.close()
                if b:
                    b.close()
                for pid in pids:  # a door ENiGMA½ left running
                    try:
                        os.kill(pid, signal.SIGTERM)
                    except ProcessLookupError:
                        pass
                run.door_gone(pids, 10)


def type_ahead(run, results):
    with results.step("type-ahead", "keys typed with the door's command do not answer its first question") as row:
        call = run.call()
        try:
            run.logon(call, USERS[1])
            call.send("d\r")
            call.expect("Doors Menu")
            call.send("SOUK\rN\r")  # N would leave the shop at once
            call.expect(FIRST_QUESTION, timeout=15)
            left = False
            try:
                call.expect("Come back soon!", timeout=2)
                left = True
            except Failed:
                pass
            row.seen = "the N answered the first question" if left else "the first question still waits"
            if left:
                row.status = "FAIL"
            else:
                call.send("N\r")
            back_to_doors_menu(call)
        finally:
            call.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bbs", required=True, help="the ENiGMA½ tree build.sh made")
    ap.add_argument("--bin", required=True, help="the directory of the souk binary")
    ap.add_argument("--work", help="where the door's directory goes (default: beside the BBS tree)")
    ap.add_argument("--guide", default=os.path.join(REPO, "docs", "sysop-guide.md"))
    ap.add_argument("--only", help="run only these scenarios, by name, comma-separated (first_call, zmodem, "
                                   "hang_up_at_prompt, ...)")
    args = ap.parse_args()
    bin_dir = os.path.realpath(args.bin)
    work = os.path.realpath(args.work or os.path.join(args.bbs, ".."))
    door_dir = os.path.join(work, "doors", "souk")
    secret = os.path.join(work, "souk-orders.key")
    make_door_dir(door_dir, bin_dir, secret)
    os.environ["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "")  # kestrel-dsz

    bbs = Enigma(args.bbs, door_dir, os.path.join(bin_dir, "souk"), args.guide)
    version = subprocess.run(["node", "-p", "require('./package.json').version"], cwd=bbs.dir,
                             capture_output=True, text=True).stdout.strip()
    souk_version = subprocess.run([os.path.join(bin_dir, "souk"), "--version"], capture_output=True,
                                  text=True).stdout.strip().splitlines()
    node = subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    results = Results(f"ENiGMA½ {version} (Node.js {node}), {souk_version[0] if souk_version else 'souk'}, run {when}")
    bbs.setup()
    bbs.start()
    run = Run(bbs, door_dir, bin_dir, secret)
    try:
        with results.step("loopback only", "every port of the BBS on 127.0.0.1") as row:
            ports = bbs.listeners()
            row.seen = ", ".join(ports)
            if not ports or any(not p.startswith("127.0.0.1:") for p in ports):
                row.status = "FAIL"

        scenarios = (first_call, zmodem, hang_up_at_prompt, hang_up_during_output, two_callers, refusal,
                     refusal_key, type_ahead, utf8_caller, hang_up_after_another)
        only = args.only.split(",") if args.only else [f.__name__ for f in scenarios]
        for scenario in scenarios:
            if scenario.__name__ in only:
                results.guarded(scenario.__name__.replace("_", " "), scenario, run, results)
                time.sleep(1)  # ENiGMA½ frees the node
    finally:
        bbs.stop()
    print(results.table())
    return results.failed()


if __name__ == "__main__":
    sys.exit(main())
