#!/usr/bin/env python3
"""A caller shops in the demo building with the real souk.

A scratch copy of demo/shop, drop files from kestrel-mkdrop and the caller on
a pty handed over as KESTREL_COM1=fd:N. The caller walks floor 1, finds its
closed store, orders an item from the store across the aisle, rides the
escalator to floor 2, orders the heaviest item of its first store, checks the
seven charges at the cashier against the rate files, checks out by UPS Brown
with a Visa card and leaves. Then the order log record and the day, month and
year totals must hold that order.

    python3 tests/e2e/test_demo_session.py --bin <build>/bin --src <repo>
"""
import argparse
import math
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_demo_data import ListItems, Shop, numeric_value  # noqa: E402

from caller import TIMEOUT, Caller, Failed  # noqa: E402

ANY_KEY = "Press <any key> to continue..."
# carrier: (methods m, largest parcel, fee items before the rates)
CARRIERS = {"USMAIL": ((1, 2), 70, 3), "UPSBROWN": ((3, 4), 70, 3), "UPSBLUE": ((5, 6), 70, 3),
            "FEDEXP": ((7,), 150, 2)}



class DemoCaller(Caller):
    """The caller with the demo's answers and pauses."""

    def answer(self, prompt, reply):
        between = self.expect(prompt)
        os.write(self.fd, reply.encode("cp437") + b"\r")
        return between

    def key(self):
        self.expect(ANY_KEY)
        os.write(self.fd, b" ")


def store_items(shop, store):
    return shop.index(store)[2]


def rate_file(shop, name):
    items = ListItems(shop.read(name))
    values = []
    while (item := items.next()) is not None:
        values.append(numeric_value(item))
    return values


def expected_charges(shop, cart):
    """Method number -> charge, by the rules the cashier prices with."""
    subtotal = sum(float(item[2]) for item in cart)
    weight = math.floor(sum(float(item[3]) for item in cart) + 0.99)
    h = math.floor(subtotal / 100 + 0.99)
    charges = {}
    for name, (methods, largest, fees) in CARRIERS.items():
        values = rate_file(shop, name)
        n, w = 1, weight
        while w > largest:
            n += 1
            w = (n + weight - 1) // n
        rate = values[fees + w - 1]
        if name == "FEDEXP":
            charges[7] = n * rate + max(h * values[0], 2.50)
            continue
        a, b, c = values[:3]
        p = n * rate + n * a
        charges[methods[0]] = p + h * b
        charges[methods[1]] = p + h * c if name == "USMAIL" else p + h * b + c
    return subtotal, weight, charges


def amount(v):
    return "%7.2f" % v


def walk_to(caller, section, at):
    """Moves from section at to section."""
    if section > at:
        caller.answer("=> ", "F%d" % (section - at))
    elif section < at:
        caller.answer("=> ", "B%d" % (at - section))


def order_item(caller, k, item):
    """At a store's list: shows item k, orders it, back to the list."""
    number, desc, price, _ = item
    caller.answer("Which item are you interested in? ", str(k))
    caller.expect("   Item No.:       " + number)
    caller.expect("$ " + price.rjust(7))
    caller.answer("Would you like to (Re-view Continue Order)? ", "O")
    caller.expect("Your order has been saved.")
    caller.key()


def shop_and_pay(caller, shop):
    f1 = shop.floor(1)
    f2 = shop.floor(2)
    closed = f1[0].index("C") + 1  # relative number of the first closed store
    section = (closed + 1) // 2
    neighbour = closed + 1 if closed % 2 else closed - 1
    if f1[0][neighbour - 1] == "C":
        raise Failed("the closed store of floor 1 has no open neighbour for this walk")
    first_items = store_items(shop, neighbour)
    upstairs = 13
    if f2[0][0] == "C":
        raise Failed("store 13, at the entrance of floor 2, is closed")
    second_items = store_items(shop, upstairs)
    heavy = max(range(len(second_items)), key=lambda i: float(second_items[i][3]))
    cart = [first_items[1], second_items[heavy]]

    caller.expect("Hello, JANE")
    caller.answer("Are you ready to go shopping (Yes/No/Help)? ", "Y")
    caller.expect(f1[2][0].strip())
    walk_to(caller, section, 1)
    caller.answer("=> ", "L" if closed % 2 else "R")
    caller.expect("Sorry, that store is under renovation and is closed!")
    caller.key()
    caller.answer("=> ", "R" if closed % 2 else "L")
    caller.expect("Select (0 - exit store or 1-%d)" % len(first_items))
    order_item(caller, 2, first_items[1])
    caller.answer("Which item are you interested in? ", "0")

    caller.answer("=> ", "E")
    caller.expect("B U I L D I N G   D I R E C T O R Y")  # DIRECTG, for an ANSI caller
    caller.answer("Which Floor Do You Want (1-3)? ", "2")
    caller.expect(f2[2][0].strip())
    caller.answer("=> ", "L")
    caller.expect("Select (0 - exit store or 1-%d)" % len(second_items))
    order_item(caller, heavy + 1, second_items[heavy])
    caller.answer("Which item are you interested in? ", "0")

    caller.answer("=> ", "C")
    caller.answer("    Select Option (C, D, E, L, R)? ", "C")
    menu = caller.expect("                  Selection: ")
    subtotal, weight, charges = expected_charges(shop, cart)
    offered = {int(m): v for m, v in re.findall(r"^([1-7])\. .{14}\$ (.{7})$", menu.replace("\r", ""), re.M)}
    wanted = {m: amount(v) for m, v in charges.items() if v != 0}
    if offered != wanted:
        raise Failed(f"method menu for {weight} lb and ${subtotal:.2f} offers {offered}, expected {wanted}")
    os.write(caller.fd, b"3\r")

    for prompt, reply in [("        Name: ", "Jane Shopper"), ("     Address: ", "12 Elm Street"),
                          ("        City: ", "Springfield"), ("       State: ", "me"), ("         Zip: ", "04000"),
                          ("       Phone: ", "(207) 555-0142")]:
        caller.answer(prompt, reply)
    caller.answer("Is all the above Info Correct (Y/N)? ", "Y")
    caller.answer("Payment Method (Visa,Mastercard,mail-In): ", "Visa")
    card = [("         Name on Card: ", "J Q Shopper"), ("Card Holder's Address: ", "PO Box 7"),
            ("                 City: ", "Springfield"), ("                State: ", "ME"),
            ("                  Zip: ", "04001"), ("                Phone: ", "207-555-0143"),
            ("      Credit Card No.: ", "4000 0000 0000 0002"), ("      Expiration Date: ", "12/96"),
            ("Bank that issued card: ", "First Harbour Bank"), (" City & State of Bank: ", "Kestrel Bay, ME")]
    for prompt, reply in card:
        caller.answer(prompt, reply)
    caller.answer("Is all the above Info Correct (Y/N)? ", "Y")
    ship = charges[3]
    caller.expect("Total:       $ " + amount(subtotal + ship))
    caller.answer("Is this correct (Y/N)? ", "Y")
    caller.expect("Your Order Number is: ")
    order_no = caller.expect("\r\n").strip()
    caller.key()
    caller.answer("    Select Option (C, D, E, L, R)? ", "E")
    caller.expect("Thank you for shopping at the")
    caller.key()
    caller.expect("The Souk Door Ver 3.05")
    return cart, subtotal, ship, order_no, [reply for _, reply in card]


def check_files(work, cart, subtotal, ship, order_no, card):
    with open(os.path.join(work, "ORDER1.LOG"), "rb") as f:
        content = f.read().decode("cp437")
    if not content.endswith("\r\n"):
        raise Failed("ORDER1.LOG does not end with CR LF")
    lines = content[:-2].split("\r\n")
    items = []
    for number, desc, price, _ in cart:
        items += [number, desc, price]
    expected = (["JANE SHOPPER", order_no, "JANE SHOPPER", "12 ELM STREET", "SPRINGFIELD", "ME", "04000",
                 "(207) 555-0142"] + [c.upper() for c in card[:6]] + ["VA"] + [c.upper() for c in card[6:]] +
                ["U.P.S. Brown", " 2"] + items + [amount(subtotal), amount(ship), amount(subtotal + ship)])
    lines[0] = lines[0].upper()
    if lines != expected:
        raise Failed("ORDER1.LOG is not as expected:\n" + "\n".join(
            f"{i + 1:2}: {got!r} {'' if got == want else '<- expected ' + repr(want)}"
            for i, (got, want) in enumerate(zip(lines + [None] * 40, expected + [None] * 40))
            if got is not None or want is not None))
    if not re.fullmatch(r"(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])\d\d([01]\d|2[0-3])[0-5]\d", order_no):
        raise Failed(f"order number {order_no!r} is not MMDDYYHHMM")
    for name in ("DAY.DAT", "MONTH.DAT", "YEAR.DAT"):
        with open(os.path.join(work, name), "rb") as f:
            record = f.read()
        if len(record) != 30:
            raise Failed(f"{name} holds {len(record)} bytes, want one 30-byte record")
        fields = [numeric_value(record[i:i + 10].decode("ascii")) for i in (0, 10, 20)]
        for got, want, what in zip(fields, (subtotal, ship, subtotal + ship), ("merchandise", "shipping", "grand")):
            if abs(got - want) > 0.005:
                raise Failed(f"{name}: {what} total {got}, expected {want:.2f}")


def run(bin_dir, src, work):
    souk = os.path.join(bin_dir, "souk")
    mkdrop = os.path.join(bin_dir, "kestrel-mkdrop")
    for program in (souk, mkdrop):
        if not os.access(program, os.X_OK):
            raise Failed(f"{program} is not built")
    shutil.copytree(os.path.join(src, "demo", "shop"), work, dirs_exist_ok=True)
    subprocess.run([mkdrop, "--dir", work, "--name", "JANE SHOPPER", "--node", "1", "--speed", "38400",
                    "--minutes", "30"], check=True, capture_output=True, timeout=TIMEOUT)
    with open(os.path.join(work, "THE-SOUK.CFG"), "wb") as f:
        f.write("".join(line + "\r\n" for line in [
            os.path.join(work, "PCBOARD.SYS"), "The Kestrel's Nest BBS", "SAM", "SYSOP", "3", "Kestrel Bay",
            "114 Harbour Road", "Kestrel Bay, ME 04011"]).encode())

    master, slave = os.openpty()
    tty.setraw(slave)
    env = dict(os.environ, KESTREL="PCBOARD", KESTREL_COM1=f"fd:{slave}", KESTREL_MONITOR="off")
    log_path = os.path.join(work, "door.log")
    with open(log_path, "wb") as log:
        door = subprocess.Popen([souk, "THE-SOUK.CFG"], cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, pass_fds=(slave,), start_new_session=True)
    os.close(slave)
    caller = DemoCaller(master)
    try:
        result = shop_and_pay(caller, Shop(work))
        try:
            status = door.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failed("the door did not end after its farewell")
        if status != 0:
            raise Failed(f"the door ended with status {status}")
    except Failed as e:
        with open(log_path, "rb") as f:
            door_log = f.read().decode("cp437", "replace")[-2000:]
        errors = os.path.join(work, "KESTREL.ERR")
        if os.path.exists(errors):
            with open(errors, "rb") as f:
                door_log += "\nKESTREL.ERR:\n" + f.read().decode("cp437", "replace")
        raise Failed(f"{e}\ndoor log:\n{door_log}" if door_log.strip() else str(e))
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
        os.close(master)
    check_files(work, *result)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="souk-demo-e2e-") as work:
        try:
            cart, subtotal, ship, order_no, _ = run(os.path.abspath(args.bin), os.path.abspath(args.src), work)
        except (Failed, subprocess.SubprocessError, OSError) as e:
            print(f"FAIL test_demo_session: {e}")
            print("0 passed, 1 failed")
            return 1
    print(f"ok test_demo_session: order {order_no} of {len(cart)} items, ${subtotal:.2f} + ${ship:.2f} shipping,"
          " logged and totalled")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
