"""A minimal shop for end-to-end runs of souk, and a caller on a pty.

make_shop() writes a one-floor building (F1), one store (S1 with S1.INX and
item screens), the four rate files and the display files; add_node() writes a
node's drop files (kestrel-mkdrop) and configuration file; Door starts souk the
way a BBS does, with the caller's line on a pty slave handed over as
KESTREL_COM1=fd:N; ORDER_SCRIPT places one order paid by mail.
"""
import concurrent.futures
import os
import re
import select
import shutil
import subprocess
import tempfile
import time
import tty

from caller import ANSI, TIMEOUT, Caller, Failed  # noqa: F401
CRLF = "\r\n"

# name, description, price, weight
ITEMS = [
    ("1001", "Brass lamp with shade", "24.95", "3"),
    ("1002", "Persian rug, red", "99.50", "12"),
    ("1003", "Tea glasses, set of six", "12.00", "1.5"),
]



def write(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("cp437"))


def rate_list(count, first, step):
    return ",".join(f"{first + i * step:.2f}" for i in range(count))


def make_shop(shop, items=None, rates=None):
    """The door's data files in shop: store S1 holds items (ITEMS by default); rates maps a rate file's name to
    its text in place of the default one."""
    items = ITEMS if items is None else items
    os.makedirs(shop, exist_ok=True)
    labels = ["Lamps", "& Rugs"] + ["Closed", ""] * 11
    write(os.path.join(shop, "F1"), "O" * 12 + CRLF + ",".join(f'"{l}"' for l in labels) + CRLF +
          CRLF.join(["The Souk, floor one", "", "(L)eft to the lamp store"]) + CRLF)
    write(os.path.join(shop, "S1"), "Lamps & Rugs" + CRLF + "Everything for the home." + CRLF)
    write(os.path.join(shop, "S1.INX"),
          f"{len(items)}{CRLF}" + "".join(f'{n},"{d}",{p},{w}{CRLF}' for n, d, p, w in items))
    for k, (n, d, _, _) in enumerate(items, 1):
        write(os.path.join(shop, f"S1I{k}"), f"{d}{CRLF}Item {n}{CRLF}")
    write(os.path.join(shop, "USMAIL"), "1.00,0.50,0.75," + rate_list(70, 2.0, 0.25) + CRLF)
    write(os.path.join(shop, "UPSBROWN"), "2.00,0.40,3.50," + rate_list(70, 3.0, 0.30) + CRLF)
    write(os.path.join(shop, "UPSBLUE"), "2.50,0.40,3.50," + rate_list(70, 6.0, 0.50) + CRLF)
    write(os.path.join(shop, "FEDEXP"), "0.40,0," + rate_list(150, 9.0, 0.40) + CRLF)
    for name, text in (rates or {}).items():
        write(os.path.join(shop, name), text)
    for name, text in [("WELCOME", "Welcome to the bazaar."), ("DIRECT", "Floor 1: Lamps & Rugs"),
                       ("CASHIER", "We ship by mail, UPS and express."), ("GOODBYE", "Come back soon!")]:
        write(os.path.join(shop, name), text + CRLF)


# The drop file of each BBS kind that add_node() writes.
DROP_FILES = {"PCBOARD": ("PCBOARD.SYS", ()), "DOOR32": ("DOOR32.SYS", ("--only", "door32"))}


def add_node(bin_dir, shop, node, name="JANE BUYER", minutes=30, extra=(), kind="PCBOARD"):
    """Drop files of node in shop/pcbN for a BBS of kind (a key of DROP_FILES) and its configuration
    NODEn.CFG; returns the CFG name."""
    pcb = os.path.join(shop, f"pcb{node}")
    os.makedirs(pcb, exist_ok=True)
    drop, only = DROP_FILES[kind]
    subprocess.run([os.path.join(bin_dir, "kestrel-mkdrop"), "--dir", pcb, "--node", str(node), "--name", name,
                    "--minutes", str(minutes), *only, *extra], check=True, capture_output=True, timeout=TIMEOUT)
    cfg = f"NODE{node}.CFG"
    write(os.path.join(shop, cfg), CRLF.join([os.path.join(pcb, drop), "Test BBS", "SAM", "SYSOP", "1",
                                              "Acme", "1 Bazaar Road", "Market Town, ST 12345"]) + CRLF)
    return cfg


class Door(Caller):
    """souk on node's configuration with the caller on a pty; prefix: a command that starts it."""

    def __init__(self, bin_dir, shop, cfg, env=None, preexec=None, log_name=None, prefix=()):
        master, slave = os.openpty()
        tty.setraw(slave)
        tty.setraw(master)
        Caller.__init__(self, master)
        environment = dict(os.environ, KESTREL="PCBOARD", KESTREL_COM1=f"fd:{slave}")
        environment.update(env or {})
        self.log_path = os.path.join(shop, log_name or cfg + ".out")
        self.started = time.monotonic()
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([*prefix, os.path.join(bin_dir, "souk"), cfg], cwd=shop, env=environment,
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(slave,),
                                         start_new_session=True, preexec_fn=preexec)
        os.close(slave)

    def hang_up(self):
        """The caller drops the line: the pty's master side closes."""
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def wait(self, timeout=TIMEOUT):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.hang_up()

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("cp437", "replace")


# One order of item 1, shipped by US Mail, paid by mail: (what the caller
# waits for, what the caller then types).
ORDER_SCRIPT = [
    ("Are you ready to go shopping (Yes/No/Help)? ", "Y\r"),
    ("=> ", "L\r"),
    ("Which item are you interested in? ", "1\r"),
    ("Would you like to (Re-view Continue Order)? ", "O\r"),
    ("Press <any key> to continue...", "\r"),
    ("Which item are you interested in? ", "0\r"),
    ("=> ", "C\r"),
    ("Select Option (C, D, E, L, R)? ", "C\r"),
    ("Selection: ", "1\r"),
    ("Name: ", "JANE BUYER\r"),
    ("Address: ", "1 Main St\r"),
    ("City: ", "Town\r"),
    ("State: ", "ST\r"),
    ("Zip: ", "12345\r"),
    ("(xxx) xxx-xxxx ", "(555) 555-0100\r"),
    ("Is all the above Info Correct (Y/N)? ", "Y\r"),
    ("Payment Method (Visa,Mastercard,mail-In): ", "I\r"),
    ("Press <any key> to continue...", "\r"),
    ("Your Order Number is: ", None),
    ("Press <any key> to continue...", "\r"),
    ("Select Option (C, D, E, L, R)? ", "E\r"),
    ("Press <any key> to continue...", "\r"),
    ("The Souk Door Ver 3.05", None),
]
def card_order(card):
    """ORDER_SCRIPT up to the payment question, then a Visa card, up to its
    confirmation."""
    return ORDER_SCRIPT[:16] + [
        ("Payment Method (Visa,Mastercard,mail-In): ", "V\r"),
        ("Name on Card: ", "JANE BUYER\r"),
        ("Card Holder's Address: ", "1 Main St\r"),
        ("City: ", "Town\r"),
        ("State: ", "ST\r"),
        ("Zip: ", "12345\r"),
        ("(xxx) xxx-xxxx ", "(555) 555-0100\r"),
        ("Credit Card No.: ", card + "\r"),
        ("Expiration Date: ", "12/29\r"),
        ("Bank that issued card: ", "FIRST BANK\r"),
        ("City & State of Bank: ", "TOWN ST\r"),
        ("Is all the above Info Correct (Y/N)? ", "Y\r"),
        ("Is this correct (Y/N)? ", "Y\r"),
    ]


# The step after which the order is on disk.
ORDER_SAVED_STEP = 18


def order_amounts():
    """Subtotal, shipping and total of ORDER_SCRIPT's order as the door computes them."""
    price, weight = float(ITEMS[0][2]), float(ITEMS[0][3])
    rates = [2.0 + i * 0.25 for i in range(70)]
    units = int(weight + 0.99)
    hundreds = int(price / 100 + 0.99)
    shipping = rates[units - 1] + 1.00 + hundreds * 0.50
    return price, shipping, price + shipping


def run_script(door, steps, timeout=TIMEOUT):
    for what, typed in steps:
        door.expect(what, timeout=timeout)
        if typed is not None:
            door.send(typed)


def read_totals(shop, name):
    """The three numbers of a totals file's record 1, or None when it is missing."""
    path = os.path.join(shop, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        rec = f.read(30).decode("cp437")
    return [float(rec[i:i + 10].strip() or 0) for i in (0, 10, 20)]


def check_books(shop, orders):
    """Whole records only, as many as expected, and totals that match them."""
    records = order_records(shop, 1)
    if len(records) != orders:
        raise Failed(f"{len(records)} order records, expected {orders}")
    sub, ship, total = order_amounts()
    want = [round(orders * v, 2) for v in (sub, ship, total)]
    for name in ("DAY.DAT", "MONTH.DAT", "YEAR.DAT"):
        totals = read_totals(shop, name)
        got = [0.0, 0.0, 0.0] if totals is None else [round(v, 2) for v in totals]
        if got != want:
            raise Failed(f"{name} holds {got}, the order log says {want}")


def order_records(shop, node):
    """The records of a node's order log as lists of lines; raises Failed on a torn log."""
    path = os.path.join(shop, f"ORDER{node}.LOG")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read().decode("cp437")
    if data and not data.endswith(CRLF):
        raise Failed(f"{path} ends inside a line")
    lines = data.split(CRLF)[:-1]
    records = []
    while lines:
        if len(lines) < 24:
            raise Failed(f"{path}: a torn record of {len(lines)} lines")
        if not lines[20].strip().isdigit():
            raise Failed(f"{path}: a record's line 21 is {lines[20]!r}, not its item count")
        n = int(lines[20].strip())
        size = 24 + 3 * n
        if len(lines) < size:
            raise Failed(f"{path}: a torn record ({len(lines)} of {size} lines)")
        records.append(lines[:size])
        lines = lines[size:]
    return records


class Skipped(Exception):
    """A test this machine cannot run."""


def run_tests(name, tests, bin_dir, run, programs=("souk", "kestrel-mkdrop"), workers=1):
    """Calls run(test, root) for each test, all in one temporary root, workers
    of them at a time; prints a line per test and the totals; returns the
    script's exit status. With E2E_CASE set (CTest sets it), only the test of
    that name runs."""
    case = os.environ.get("E2E_CASE")
    if case:
        tests = [test for test in tests if test.__name__ == case]
        if not tests:
            print(f"FAIL {name}: no test {case}")
            print("0 passed, 1 failed")
            return 1
    for program in programs:
        if not os.access(os.path.join(bin_dir, program), os.X_OK):
            print(f"FAIL {name}: {program} is not built")
            print("0 passed, 1 failed")
            return 1
    root = tempfile.mkdtemp(prefix=f"souk-{name}-")

    def one(test):
        t0 = time.monotonic()
        try:
            note = run(test, root)
            return "ok", f"ok {test.__name__} ({time.monotonic() - t0:.1f} s): {note}"
        except Skipped as e:
            return "skip", f"skip {test.__name__}: {e}"
        except (Failed, OSError, subprocess.SubprocessError) as e:
            return "FAIL", f"FAIL {test.__name__}: {e}"

    counts = {"ok": 0, "FAIL": 0, "skip": 0}

    def report(results):
        for kind, line in results:
            counts[kind] += 1
            print(line, flush=True)
    try:
        if workers > 1:
            with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
                report(pool.map(one, tests))
        else:
            report(map(one, tests))  # in this thread, where signal handlers can be set
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"{counts['ok']} passed, {counts['FAIL']} failed" + (f", {counts['skip']} skipped" if counts["skip"] else ""))
    return 0 if counts["FAIL"] == 0 else 1
