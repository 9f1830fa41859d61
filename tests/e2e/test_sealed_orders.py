#!/usr/bin/env python3
"""Card numbers sealed at rest, through the real souk and souk-orders.

    python3 tests/e2e/test_sealed_orders.py --bin <build>/bin --src <repo>

souk-orders keygen puts ORDERS.PUB into the door's directory; a caller on a
pty types a card order and uploads another with real lrzsz. The order log
then holds no card number, and souk-orders read gives back, byte for byte,
the log a door without ORDERS.PUB would have written; --csv names its
columns. A sealed line changed afterwards is named by its order number while
the other orders still print. An ORDERS.PUB that cannot be read or holds no
key stops the door before any caller's data is taken. Without a key, a
mail-in and a COD order placed after a card order in the same call have
empty card lines.
"""
import argparse
import csv
import io
import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import CRLF, Failed, ORDER_SCRIPT, Skipped  # noqa: E402
from test_card_data import CARD, card_holders, card_order  # noqa: E402
from test_transfers import MAP_PROMPT, PRESS, start_transfer  # noqa: E402

OPTIONS = "Select Option (C, D, E, L, R)? "
# An order paid by card, up to its number.
CARD_ORDER = shop_files.card_order(CARD) + [
    ("Your Order Number is: ", None),
    (PRESS, "\r"),
    (OPTIONS, "R\r"),
]


# After a card order, one paid by mail and one cash on delivery, in the same call.
MAIL_IN_ORDER = ORDER_SCRIPT[1:20] + [(OPTIONS, "R\r")]
COD_ORDER = ORDER_SCRIPT[1:8] + [("Selection: ", "2\r")] + ORDER_SCRIPT[9:15] + [
    (PRESS, "\r"), ("Your Order Number is: ", None), (PRESS, "\r"), (OPTIONS, "R\r")]


def souk_orders(bin_dir, *args):
    return subprocess.run([os.path.join(bin_dir, "souk-orders"), *args], capture_output=True, timeout=30)


def new_shop(bin_dir, root, name):
    top = os.path.join(root, name)
    shop = os.path.join(top, "shop")
    shop_files.make_shop(shop)
    cfg = shop_files.add_node(bin_dir, shop, 1)
    return top, shop, cfg


def keygen(bin_dir, top, shop):
    secret = os.path.join(top, "orders.key")
    r = souk_orders(bin_dir, "keygen", "--secret", secret, shop)
    if r.returncode != 0:
        raise Failed(f"keygen: status {r.returncode}: {r.stderr.decode()}")
    mode = stat.S_IMODE(os.stat(secret).st_mode)
    if mode != 0o600:
        raise Failed(f"the secret key has mode {mode:o}")
    before = open(secret, "rb").read()
    again = souk_orders(bin_dir, "keygen", "--secret", secret, top)
    if again.returncode == 0 or open(secret, "rb").read() != before or os.path.exists(os.path.join(top, "ORDERS.PUB")):
        raise Failed("keygen made a pair over an existing secret key file")
    return secret


def records_of(data):
    """The log's records as lists of lines (bytes, without CR LF)."""
    lines = data.split(b"\r\n")[:-1]
    records = []
    while lines:
        size = 24 + 3 * int(lines[20])
        records.append(lines[:size])
        lines = lines[size:]
    return records


def joined(records):
    return b"".join(b"".join(line + b"\r\n" for line in r) for r in records)


def place_orders(bin_dir, shop, cfg, caller_dir):
    """A typed card order, then an uploaded one; returns what the ordering info showed of the card."""
    os.makedirs(caller_dir)
    shop_files.write(os.path.join(caller_dir, "OFFLINE.LOG"), CRLF.join(card_order()) + CRLF)
    door = shop_files.Door(bin_dir, shop, cfg)
    try:
        shop_files.run_script(door, CARD_ORDER)
        start_transfer(door, "U", 8)
        if door.transfer(["sz", "-q", "OFFLINE.LOG"], cwd=caller_dir) != 0:
            raise Failed("sz did not end well")
        door.expect("Here is what your ordered:")
        door.expect(PRESS)
        door.send("\r")
        door.expect("Here is your Ordering info:")
        info = door.expect(PRESS)
        door.send("\r")
        door.expect(PRESS)
        door.send("\r")
        door.expect(OPTIONS)
        door.send("R\r")
        door.expect(MAP_PROMPT)
    finally:
        door.close()
    return [line for line in info.split("\r\n") if "Credit Card No:" in line]


def test_round_trip(bin_dir, root):
    top, shop, cfg = new_shop(bin_dir, root, "round-trip")
    secret = keygen(bin_dir, top, shop)
    shown = place_orders(bin_dir, shop, cfg, os.path.join(top, "caller"))
    if shown != [" Credit Card No: ************2222      City/St: SPRINGFIELD IL"]:
        raise Failed(f"the ordering info shows {shown}")
    holders = card_holders(shop)
    if holders:
        raise Failed(f"the card number is in {holders}")
    log_path = os.path.join(shop, "ORDER1.LOG")
    log = open(log_path, "rb").read()
    records = records_of(log)
    if len(records) != 2 or not all(r[15].startswith(b"SEALED:") for r in records):
        raise Failed(f"line 16 of the records: {[r[15][:20] for r in records]}")
    for r in records:
        r[15] = CARD.encode()
    clear = joined(records)
    got = souk_orders(bin_dir, "read", "--secret", secret, log_path)
    if got.returncode != 0 or got.stdout != clear:
        raise Failed(f"read: status {got.returncode}, {got.stderr.decode()!r}; stdout {got.stdout[:400]!r}, "
                     f"expected {clear[:400]!r}")
    table = souk_orders(bin_dir, "read", "--secret", secret, "--csv", log_path)
    rows = list(csv.DictReader(io.StringIO(table.stdout.decode("cp437"), newline="")))
    if table.returncode != 0 or [row["card_number"] for row in rows] != [CARD, CARD]:
        raise Failed(f"--csv: status {table.returncode}: {table.stdout[:300]!r}")
    if rows[1]["item_list"] != "1001 | Oil lamp | 9.95" or rows[1]["total"] != "  14.45":
        raise Failed(f"--csv: the uploaded order reads {rows[1]}")
    return "no card number in the shop; read gives the clear log back byte for byte, --csv by column"


def test_tampered_line(bin_dir, root):
    top, shop, cfg = new_shop(bin_dir, root, "tampered")
    secret = keygen(bin_dir, top, shop)
    place_orders(bin_dir, shop, cfg, os.path.join(top, "caller"))
    records = records_of(open(os.path.join(shop, "ORDER1.LOG"), "rb").read())
    # Another order number for the first, and one base64 letter of its box changed.
    records[0][1] = b"0101891200"
    line = bytearray(records[0][15])
    line[20] = ord("A") if line[20] != ord("A") else ord("B")
    records[0][15] = bytes(line)
    tampered = os.path.join(top, "TAMPERED.LOG")
    with open(tampered, "wb") as f:
        f.write(joined(records))
    got = souk_orders(bin_dir, "read", "--secret", secret, tampered)
    err = got.stderr.decode()
    records[1][15] = CARD.encode()
    if got.returncode != 1 or "order 0101891200" not in err or got.stdout != joined(records[1:]):
        raise Failed(f"status {got.returncode}, stderr {err!r}, stdout {got.stdout[:300]!r}")
    other = os.path.join(top, "other.key")
    souk_orders(bin_dir, "keygen", "--secret", other, os.path.join(top, "caller"))
    wrong_key = souk_orders(bin_dir, "read", "--secret", other, os.path.join(shop, "ORDER1.LOG"))
    if wrong_key.returncode != 1 or wrong_key.stdout or wrong_key.stderr.decode().count("does not unseal") != 2:
        raise Failed(f"another key: status {wrong_key.returncode}, {wrong_key.stderr.decode()!r}")
    return "the changed order named on stderr, the other printed, status 1; another key opens none"


def as_door_user(shop):
    """A user that is not root, for whom a 0000 file is unreadable; None when there is no switching."""
    if os.geteuid() != 0 or subprocess.run(["setpriv", "--reuid=64101", "--regid=64100", "--clear-groups", "true"],
                                           capture_output=True).returncode != 0:
        return None
    for dirpath, dirs, files in os.walk(os.path.dirname(shop)):
        for name in [dirpath] + [os.path.join(dirpath, n) for n in files]:
            os.chown(name, 64101, 64100)
    return ["setpriv", "--reuid=64101", "--regid=64100", "--clear-groups", "--"]


# name, what stands as ORDERS.PUB, and whether the door must run as a user who is not root
BAD_KEYS = [
    ("malformed", lambda p: open(p, "w").write("not a key\n"), False),
    ("a key of 16 bytes", lambda p: open(p, "w").write("AAAAAAAAAAAAAAAAAAAAAA==\n"), False),
    ("two lines", lambda p: open(p, "w").write("A" * 43 + "=\nmore\n"), False),
    ("empty", lambda p: open(p, "w").close(), False),
    ("a directory", os.mkdir, False),
    ("a FIFO", os.mkfifo, False),
    ("unreadable (mode 0000)", lambda p: (open(p, "w").write("A" * 43 + "=\n"), os.chmod(p, 0)), True),
]


def test_bad_public_key(bin_dir, root):
    notes = []
    for k, (name, make, needs_user) in enumerate(BAD_KEYS):
        top, shop, cfg = new_shop(bin_dir, root, f"bad-key-{k}")
        make(os.path.join(shop, "ORDERS.PUB"))
        prefix = ()
        if needs_user:
            prefix = as_door_user(shop)
            if prefix is None:
                notes.append(f"{name} skipped (no second user)")
                continue
        door = shop_files.Door(bin_dir, shop, cfg, prefix=prefix, log_name="../door.out")
        try:
            status = door.wait(15)
        finally:
            door.close()
        out = open(os.path.join(top, "door.out"), "rb").read().decode("cp437", "replace")
        if status != 3 or "ORDERS.PUB" not in out:
            raise Failed(f"{name}: status {status}, the door said {out[-400:]!r}")
        err_log = os.path.join(shop, "KESTREL.ERR")
        if not os.path.exists(err_log) or "ORDERS.PUB" not in open(err_log, "rb").read().decode("cp437"):
            raise Failed(f"{name}: KESTREL.ERR does not name ORDERS.PUB")
        if "Are you ready to go shopping" in door.text() or os.path.exists(os.path.join(shop, "ORDER1.LOG")):
            raise Failed(f"{name}: the door went on without its key")
        notes.append(name)
    return "start-up refused naming ORDERS.PUB: " + ", ".join(notes)


def test_card_lines_of_one_call(bin_dir, root):
    top, shop, cfg = new_shop(bin_dir, root, "one-call")
    door = shop_files.Door(bin_dir, shop, cfg)
    try:
        shop_files.run_script(door, CARD_ORDER + MAIL_IN_ORDER + COD_ORDER)
    finally:
        door.close()
    records = shop_files.order_records(shop, 1)
    got = [(r[14], r[15:19]) for r in records]
    want = [("VA", [CARD, "12/29", "FIRST BANK", "TOWN ST"]), ("MAIL-IN", ["", "", "", ""]), ("COD", ["", "", "", ""])]
    if got != want:
        raise Failed(f"lines 15-19 of the records: {got}")
    return "card, mail-in, COD in one call: the card lines only in the card order's record"


TESTS = [test_round_trip, test_tampered_line, test_bad_public_key, test_card_lines_of_one_call]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    return shop_files.run_tests("sealed-orders", TESTS, bin_dir, lambda test, root: test(bin_dir, root),
                                programs=("souk", "kestrel-mkdrop", "kestrel-dsz", "souk-orders"), workers=3)


if __name__ == "__main__":
    sys.exit(main())
