#!/usr/bin/env python3
"""Amounts to the cent through the real souk, its caller on a pty.

A lamp and a bulb show 8.20 for UPS Brown COD (4.70 + 3.50); nine carpets at
9999.99 and a kilim at 1234.50 come to 91234.41; a day total of 999999.99 plus
an order of 24.95 keeps what 10 characters can hold; ten anvils of 4000 units
are priced as 40000 units (572 parcels at US Mail). An off-line order sent with
real sz whose shipping charge is "1E39" is refused and nothing is saved; one
whose item costs 999999.9999 shows the price whole on its item line.

    python3 tests/e2e/test_money.py --bin <build>/bin --src <repo>
"""
import argparse
import os
import re
import shutil
import sys
from decimal import ROUND_FLOOR, Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop  # noqa: E402
from soukshop import CRLF, Failed  # noqa: E402

ANY_KEY = "Press <any key> to continue..."

# name, description, price, weight; store S1 lists them as items 1 to 5
ITEMS = [
    ("L1", "Brass lamp", "24.95", "2"),
    ("B1", "Lamp bulb", "1.50", "0.5"),
    ("C1", "Persian carpet", "9999.99", "1"),
    ("K1", "Kilim", "1234.50", "1"),
    ("A1", "Brass anvil", "10.00", "4000"),
]
LAMP, BULB, CARPET, KILIM, ANVIL = range(1, 6)


def rates(first, step, count):
    return ",".join(str(Decimal(first) + Decimal(step) * i) for i in range(count))


RATE_FILES = {
    "USMAIL": "1.00,0.40,0.50," + rates("3", "1", 70) + CRLF,             # rate(i) = 2 + i
    "UPSBROWN": "0.50,0.40,3.50," + rates("3.00", "0.40", 70) + CRLF,     # rate(3) = 3.80
    "UPSBLUE": "2.50,0.40,3.50," + rates("6.00", "0.50", 70) + CRLF,
    "FEDEXP": "0.40,0," + rates("9.00", "0.40", 150) + CRLF,
}


def field(text):
    return text.ljust(10)


def new_shop(bin_dir, root, name):
    shop = os.path.join(root, name)
    soukshop.make_shop(shop, ITEMS, RATE_FILES)
    return shop, soukshop.add_node(bin_dir, shop, 1)


def expected_charges(cart):
    """Method number -> charge, computed exactly from RATE_FILES."""
    subtotal = sum(Decimal(ITEMS[k - 1][2]) for k in cart)
    weight = int((sum(Decimal(ITEMS[k - 1][3]) for k in cart) + Decimal("0.99")).to_integral_value(ROUND_FLOOR))
    h = int((subtotal / 100 + Decimal("0.99")).to_integral_value(ROUND_FLOOR))
    charges = {}
    for name, methods, largest, fees in [("USMAIL", (1, 2), 70, 3), ("UPSBROWN", (3, 4), 70, 3),
                                         ("UPSBLUE", (5, 6), 70, 3), ("FEDEXP", (7,), 150, 2)]:
        values = [Decimal(v) for v in RATE_FILES[name].strip().split(",")]
        n = -(-weight // largest)
        w = -(-weight // n)
        rate = values[fees + w - 1]
        if name == "FEDEXP":
            charges[7] = n * rate + max(h * values[0], Decimal("2.50"))
            continue
        a, b, c = values[:3]
        p = n * rate + n * a
        charges[methods[0]] = p + h * b
        charges[methods[1]] = p + h * c if name == "USMAIL" else p + h * b + c
    return charges


def menu_of(text):
    """Method number -> amount text of the shipping menu's lines."""
    return {int(m): v for m, v in re.findall(r"^([1-7])\. .{14}\$ (.+)$", text.replace("\r", ""), re.M)}


def amount(value):
    """The door's amount text of an exact value with two decimals."""
    t = f"{value:.2f}".lstrip("0") if value < 1 else f"{value:.2f}"
    return t.rjust(7)


def order_items(door, picks):
    door.expect("Are you ready to go shopping (Yes/No/Help)? ")
    door.send("Y\r")
    door.expect("=> ")
    door.send("L\r")
    for k in picks:
        door.expect("Which item are you interested in? ")
        door.send(f"{k}\r")
        door.expect("Would you like to (Re-view Continue Order)? ")
        door.send("O\r")
        door.expect("Your order has been saved.")
        door.expect(ANY_KEY)
        door.send("\r")
    door.expect("Which item are you interested in? ")
    door.send("0\r")
    door.expect("=> ")
    door.send("C\r")


def check_out_by_mail(door, method):
    """From the method menu: method, ship-to, mail-in; returns the confirmation screen's text."""
    door.send(f"{method}\r")
    for prompt, reply in [("Name: ", "Jane Buyer"), ("Address: ", "1 Main St"), ("City: ", "Town"),
                          ("State: ", "ST"), ("Zip: ", "12345"), ("(xxx) xxx-xxxx ", "(555) 555-0100"),
                          ("Is all the above Info Correct (Y/N)? ", "Y"),
                          ("Payment Method (Visa,Mastercard,mail-In): ", "I")]:
        door.expect(prompt)
        door.send(reply + "\r")
    screen = door.expect(ANY_KEY)
    door.send("\r")
    door.expect("Your Order Number is: ")
    door.expect(ANY_KEY)
    door.send("\r")
    return screen


def leave(door):
    """From the options screen with an empty cart: the farewell and the door's end."""
    door.expect("Select Option (C, D, E, L, R)? ")
    door.send("E\r")
    door.expect(ANY_KEY)
    door.send("\r")
    door.expect("The Souk Door Ver 3.05")
    status = door.wait()
    if status != 0:
        raise Failed(f"the door ended with status {status}")


def run_door(bin_dir, shop, cfg, body):
    door = soukshop.Door(bin_dir, shop, cfg, env={"KESTREL_MONITOR": "off"})
    try:
        return body(door)
    except Failed as e:
        raise Failed(f"{e}\n{errors(shop)}")
    finally:
        door.close()


def errors(shop):
    path = os.path.join(shop, "KESTREL.ERR")
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return "KESTREL.ERR:\n" + f.read().decode("cp437", "replace")


def read(shop, name):
    with open(os.path.join(shop, name), "rb") as f:
        return f.read().decode("cp437")


def expect_in(text, wanted, what):
    if wanted not in text:
        raise Failed(f"{what}: {wanted!r} not shown in:\n{text[-1500:]}")


def test_lamp_and_bulb_and_the_day_total(bin_dir, root):
    shop, cfg = new_shop(bin_dir, root, "lamp")
    soukshop.write(os.path.join(shop, "DAY.DAT"), field(" 999999.99") + field(" 0") + field(" 999999.99"))
    soukshop.write(os.path.join(shop, "MONTH.DAT"), field(" 99999.99") + field(" 0") + field(" 99999.99"))

    def body(door):
        order_items(door, [LAMP, BULB])
        door.expect("Select Option (C, D, E, L, R)? ")
        door.send("C\r")
        menu = menu_of(door.expect("Selection: "))
        want = {m: amount(v) for m, v in expected_charges([LAMP, BULB]).items()}
        if menu != want or menu[3] != "   4.70" or menu[4] != "   8.20":
            raise Failed(f"lamp and bulb: menu {menu}, expected {want} with UPS Brown 4.70 and its COD 8.20")
        # Back to the options, the bulb deleted, then the lamp alone by US Mail.
        door.send("OFF\r")
        door.expect("Are you sure you still want to exit (Yes/No)? ")
        door.send("N\r")
        door.expect("Select Option (C, D, E, L, R)? ")
        door.send("D\r")
        door.expect("Which item would you like to delete? ")
        door.send("2\r")
        door.expect("Select Option (C, D, E, L, R)? ")
        door.send("C\r")
        menu = menu_of(door.expect("Selection: "))
        ship = expected_charges([LAMP])[1]
        if menu.get(1) != amount(ship):
            raise Failed(f"lamp alone: US Mail shows {menu.get(1)!r}, expected {amount(ship)!r}")
        screen = check_out_by_mail(door, 1)
        expect_in(screen, "Subtotal:       $   24.95", "lamp summary")
        expect_in(screen, "Total:       $ " + amount(Decimal("24.95") + ship), "lamp summary")
        leave(door)
        return ship

    ship = run_door(bin_dir, shop, cfg, body)
    log = read(shop, "ORDER1.LOG").split(CRLF)[:-1]
    if log[-3:] != ["  24.95", amount(ship), amount(Decimal("24.95") + ship)]:
        raise Failed(f"order record amounts {log[-3:]}")
    ship_text = f" {ship.normalize()}"
    want = {
        # 1000024.94 needs 11 characters: the cent gives way, rounded
        "DAY.DAT": field(" 1000024.9") + field(ship_text) + field(" 1000030.3"),
        "MONTH.DAT": field(" 100024.94") + field(ship_text) + field(" 100030.34"),
        "YEAR.DAT": field(" 24.95") + field(ship_text) + field(" 30.35"),
    }
    for name, record in want.items():
        got = read(shop, name)
        if got != record:
            raise Failed(f"{name} holds {got!r}, expected {record!r}")
    if errors(shop):
        raise Failed(errors(shop))
    return f"menu 4.70 / 8.20; DAY.DAT {want['DAY.DAT'][:10]!r}, MONTH.DAT {want['MONTH.DAT'][:10]!r}"


def test_nine_carpets_and_a_kilim(bin_dir, root):
    shop, cfg = new_shop(bin_dir, root, "carpets")
    cart = [CARPET] * 9 + [KILIM]
    ship = expected_charges(cart)[3]
    total = Decimal("91234.41") + ship

    def body(door):
        order_items(door, cart)
        door.expect("Select Option (C, D, E, L, R)? ")
        door.send("C\r")
        door.expect("Selection: ")
        screen = check_out_by_mail(door, 3)
        expect_in(screen, "Subtotal:       $ 91234.41\r\n", "carpet summary")
        expect_in(screen, f"Total:       $ {total}\r\n", "carpet summary")
        expect_in(screen, f"Please send a check or money order for $ {total} TO:", "carpet summary")
        leave(door)

    run_door(bin_dir, shop, cfg, body)
    log = read(shop, "ORDER1.LOG").split(CRLF)[:-1]
    if log[-3:] != ["91234.41", amount(ship), str(total)]:
        raise Failed(f"order record amounts {log[-3:]}, expected 91234.41, {amount(ship)}, {total}")
    day = read(shop, "DAY.DAT")
    if day != field(" 91234.41") + field(f" {ship.normalize()}") + field(f" {total.normalize()}"):
        raise Failed(f"DAY.DAT holds {day!r}")
    return f"subtotal 91234.41, shipping {ship}, total {total}"


def test_ten_anvils_priced_for_every_unit(bin_dir, root):
    shop, cfg = new_shop(bin_dir, root, "anvils")
    want = expected_charges([ANVIL] * 10)
    if want[1] != Decimal("41756.40"):  # 572 * (72 + 1.00) + 0.40
        raise Failed(f"the test's own US Mail figure is {want[1]}")

    def body(door):
        order_items(door, [ANVIL] * 10)
        door.expect("Select Option (C, D, E, L, R)? ")
        door.send("C\r")
        menu = menu_of(door.expect("Selection: "))
        if menu != {m: amount(v) for m, v in want.items()}:
            raise Failed(f"ten anvils: menu {menu}, expected {want}")
        door.send("OFF\r")
        door.expect("Are you sure you still want to exit (Yes/No)? ")
        door.send("Y\r")
        door.expect(ANY_KEY)
        door.send("\r")
        door.expect("The Souk Door Ver 3.05")
        return menu

    menu = run_door(bin_dir, shop, cfg, body)
    return f"US Mail {menu[1].strip()} (572 parcels), Fed Express {menu[7].strip()}"


def offline_order(shipcharge, price="24.95", subtotal="  24.95", total="  29.45"):
    lines = ["JANE DOE", "0101891200", "JANE DOE", "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "(217) 555-1212",
             "JANE DOE", "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "(217) 555-1212", "MAIL-IN", "", "", "", "",
             "U.P.S. Brown", " 1", "L1", "Brass lamp", price, subtotal, shipcharge, total]
    return CRLF.join(lines) + CRLF


# An off-line order's amounts: (what it is, shipping charge, price, subtotal, total, refused, lines shown whole)
OFFLINE_ORDERS = [
    ("a charge of 1E39", "1E39", "24.95", "  24.95", "  29.45", True, ()),
    ("the largest price", "", "999999.9999", "999999.9999", "999999.9999", False,
     ("Brass lamp.............................. $ 999999.9999", "Subtotal:       $ 999999.9999")),
    ("a plain charge", "   4.50", "24.95", "  24.95", "  29.45", False,
     ("Brass lamp.............................. $   24.95", "Subtotal:       $   24.95")),
]


def test_offline_orders(bin_dir, root):
    if not shutil.which("sz"):
        raise Failed("sz (lrzsz) is not installed")
    shop, cfg = new_shop(bin_dir, root, "upload")
    results = []
    for what, charge, price, subtotal, total, refused, whole in OFFLINE_ORDERS:
        for name in ("ORDER1.LOG", "DAY.DAT"):
            if os.path.exists(os.path.join(shop, name)):
                os.unlink(os.path.join(shop, name))
        sent = os.path.join(root, "OFFLINE.LOG")
        soukshop.write(sent, offline_order(charge, price, subtotal, total))

        def body(door):
            door.expect("Are you ready to go shopping (Yes/No/Help)? ")
            door.send("Y\r")
            door.expect("=> ")
            door.send("U\r")
            door.expect("Selection (1-9, 0-exit): ")
            door.send("8\r")
            door.expect("Start your upload now.............")
            status = door.transfer(["sz", "-q", sent])
            if status != 0:
                raise Failed(f"sz ended with status {status}")
            door.expect("Transfer completed.")
            if refused:
                door.expect("Sorry, your order can not be accepted: the shipping charge")
                door.expect(ANY_KEY)
                door.send("\r")
                door.expect("=> ")
                door.send("OFF\r")
            else:
                door.expect("Here is what your ordered:")
                shown = door.expect(ANY_KEY)
                for line in whole:
                    expect_in(shown, line, what)
                door.send("\r")
                door.expect("Here is your Ordering info:")
                door.expect(ANY_KEY)
                door.send("\r")
                door.expect("Your Order Number is: ")
                door.expect(ANY_KEY)
                door.send("\r")
                door.expect("Select Option (C, D, E, L, R)? ")
                door.send("E\r")
            door.expect(ANY_KEY)
            door.send("\r")
            door.expect("The Souk Door Ver 3.05")

        run_door(bin_dir, shop, cfg, body)
        saved = [os.path.exists(os.path.join(shop, n)) for n in ("ORDER1.LOG", "DAY.DAT")]
        if saved != [not refused] * 2:
            raise Failed(f"{what}: ORDER1.LOG, DAY.DAT present {saved}")
        if os.path.exists(os.path.join(shop, "OFFLINE1.LOG")):
            raise Failed("the received order stayed on disk")
        results.append(f"{what} {'refused' if refused else 'saved'}")
    day = read(shop, "DAY.DAT")
    if day != field(" 24.95") + field(" 4.5") + field(" 29.45"):
        raise Failed(f"DAY.DAT after the accepted order holds {day!r}")
    return ", ".join(results)


TESTS = [test_lamp_and_bulb_and_the_day_total, test_nine_carpets_and_a_kilim, test_ten_anvils_priced_for_every_unit,
         test_offline_orders]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    os.environ["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "")
    return soukshop.run_tests("money", TESTS, bin_dir, lambda test, root: test(bin_dir, root),
                              programs=("souk", "kestrel-mkdrop", "kestrel-dsz"))


if __name__ == "__main__":
    sys.exit(main())
