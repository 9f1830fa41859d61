#!/usr/bin/env python3
"""Writes demo/shop from content.py. Run: python3 demo/gen/gen_shop.py demo/shop"""
import math
import os
import struct
import sys
import textwrap
import zipfile

import content as C

ESC = "\x1b"
CRLF = "\r\n"


def sgr(*codes):
    return ESC + "[" + ";".join(str(c) for c in codes) + "m"


DEFAULT = sgr(0, 1, 33, 40)  # the door's per-line default, bright yellow on black


def write(out, name, lines):
    data = "".join(line + CRLF for line in lines).encode("cp437")
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def write_bytes(out, name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def centre(text, width):
    pad = (width - len(text)) // 2
    return (" " * pad + text).ljust(width)


# ---------------------------------------------------------------- rates

def _rate(base, step, w):
    return round(base + step * (w - 1), 2)


RATES = {
    # name: (fees, largest parcel, base, step)
    "USMAIL": (["0.75", "0.70", "2.25"], 70, 1.90, 0.46),
    "UPSBROWN": (["0.50", "0.35", "3.75"], 70, 2.32, 0.31),
    "UPSBLUE": (["0.50", "0.35", "3.75"], 70, 5.75, 0.98),
    "FEDEXP": (["0.40", "150"], 150, 14.00, 1.85),
}


def rate_table(name):
    fees, largest, base, step = RATES[name]
    return [_rate(base, step, w) for w in range(1, largest + 1)]


def write_rates(out):
    for name, (fees, largest, base, step) in RATES.items():
        rates = ["%.2f" % r for r in rate_table(name)]
        lines = [",".join(fees)]
        for i in range(0, len(rates), 10):
            lines.append(",".join(rates[i:i + 10]))
        write(out, name, lines)


def fee(name, i):
    return float(RATES[name][0][i])


def charges(prices, weights):
    """The seven charges of a cart, as the door computes them."""
    subtotal = sum(prices)
    weight = int(math.floor(sum(weights) + 0.99))
    h = int(math.floor(subtotal / 100 + 0.99))
    out = {}
    for name in ("USMAIL", "UPSBROWN", "UPSBLUE", "FEDEXP"):
        largest = RATES[name][1]
        rates = rate_table(name)
        n, w = 1, weight
        while w > largest:
            n += 1
            w = (n + weight - 1) // n
        r = rates[w - 1] if weight > 0 else 0
        if name == "FEDEXP":
            out[name] = [n * r + max(h * fee(name, 0), 2.50)]
            continue
        a, b, c = fee(name, 0), fee(name, 1), fee(name, 2)
        p = n * r + n * a
        if name == "USMAIL":
            out[name] = [p + h * b, p + h * c]
        else:
            out[name] = [p + h * b, p + h * b + c]
    return subtotal, weight, out


def amount(v):
    return "%7.2f" % v


# ---------------------------------------------------------------- stores

def store_numbers(floor):
    return range(12 * (floor - 1) + 1, 12 * floor + 1)


def store_plain(n, s):
    width = 70
    lines = [] if len(s["items"]) > 9 else [""]
    lines += ["   " + "=" * width,
              "   " + centre(s["name"].upper(), width).rstrip(),
              "   " + centre(s["tagline"], width).rstrip(),
              "   " + "=" * width]
    lines += ["   " + b for b in s["blurb"]]
    return lines


def store_graphic(n, s):
    width = 70
    border = sgr(0, 1, 30 + s["colour"])
    name = " ".join(s["name"].upper())  # letter-spaced sign
    if len(name) > width - 8:
        name = s["name"].upper()
    lines = [] if len(s["items"]) > 9 else [""]
    lines.append("   " + border + "\u2554" + "\u2550" * width + "\u2557")
    inner = centre(name, width - 6)
    lines.append("   " + border + "\u2551" + sgr(0, 30 + s["colour"]) + " \u2591\u2592" +
                 sgr(0, 1, 37) + inner + sgr(0, 30 + s["colour"]) + "\u2592\u2591 " + border + "\u2551")
    lines.append("   " + border + "\u2551" + sgr(0, 1, 33) + centre(s["tagline"], width) + border + "\u2551")
    lines.append("   " + border + "\u255a" + "\u2550" * width + "\u255d")
    for b in s["blurb"]:
        lines.append("   " + sgr(0, 37) + b)
    lines[-1] += DEFAULT
    return lines


def item_plain(item):
    number, desc, price, weight, blurb = item
    return ["", "   " + desc, "   " + "-" * len(desc), ""] + ["   " + b for b in blurb] + \
           ["", "   Shipping weight: " + weight + " lb"]


def item_graphic(item, colour):
    number, desc, price, weight, blurb = item
    frame = sgr(0, 1, 30 + colour)
    lines = ["",
             "   " + frame + "\u250c" + "\u2500" * (len(desc) + 4) + "\u2510",
             "   " + frame + "\u2502  " + sgr(0, 1, 37) + desc + frame + "  \u2502" +
             sgr(0, 30 + colour) + "\u2588",
             "   " + frame + "\u2514" + "\u2500" * (len(desc) + 4) + "\u2518" + sgr(0, 30 + colour) + "\u2588",
             "    " + sgr(0, 30 + colour) + "\u2580" * (len(desc) + 6),
             ""]
    lines += ["   " + sgr(0, 37) + b for b in blurb]
    lines += ["", "   " + sgr(0, 1, 32) + "\u25a0 " + sgr(0, 32) + "Shipping weight: " + weight + " lb" + DEFAULT]
    return lines


def quoted(text):
    return '"' + text + '"' if "," in text else text


def write_store(out, n, s):
    write(out, "S%d" % n, store_plain(n, s))
    write(out, "S%dG" % n, store_graphic(n, s))
    records = [str(len(s["items"]))]
    for item in s["items"]:
        number, desc, price, weight, _ = item
        assert '"' not in desc and len(desc) <= 40
        records.append(",".join([number, quoted(desc), price, weight]))
    write(out, "S%d.INX" % n, records)
    for k, item in enumerate(s["items"], 1):
        write(out, "S%dI%d" % (n, k), item_plain(item))
        if (n, k) in C.GRAPHIC_ITEMS:
            write(out, "S%dI%dG" % (n, k), item_graphic(item, s["colour"]))


# ---------------------------------------------------------------- floors

KIND = {
    1: "books, maps", 2: "modems, cables", 3: "disks, drives", 4: "cookware", 5: "toys, kites",
    7: "pens, paper", 8: "hardware", 9: "CDs, records", 11: "cameras, film", 12: "seeds, tools",
    13: "sports gear", 14: "fishing", 15: "telescopes", 17: "pet supplies", 18: "board games",
    21: "clocks, watches", 22: "camping", 25: "shareware", 26: "closeouts",
}


DIRNAME = {1: "Chapter & Verse", 22: "Trailhead"}


def short_name(n):
    name = DIRNAME.get(n, C.STORES[n]["name"])
    return name[4:] if name.startswith("The ") else name


def directory_line(n, side):
    if n in C.CLOSED:
        first, second = C.CLOSED[n]
        if first == "Coming Soon":
            note = (second + " ").ljust(18, ".") + " coming soon"
        elif first == "Fitting Out":
            note = "new shop ".ljust(18, ".") + " opening in " + second.split()[-1]
        elif first == "To Let":
            note = "to let"
        elif first == "Staff Only":
            note = "staff only"
        else:
            note = "closed for renovation"
        return "  [%s] %s" % (side, note)
    s = C.STORES[n]
    return "  [%s] %s %s" % (side, (short_name(n) + " ").ljust(18, "."), KIND[n])


def label(text):
    pad = (12 - len(text)) // 2
    return '"' + " " * pad + text + '"'


def write_floor(out, f):
    stores = list(store_numbers(f))
    status = "".join("C" if n in C.CLOSED else "O" for n in stores)
    lines = [status]
    for n in stores:
        first, second = C.CLOSED[n] if n in C.CLOSED else C.STORES[n]["label"]
        lines.append(label(first) + "," + label(second))
    text = [" "] * 20
    text[0] = C.FLOOR_TOP[f]
    for section in range(1, 7):
        row = 2 + (6 - section) * 3  # rows 2-3 hold section 6
        left, right = stores[2 * section - 2], stores[2 * section - 1]
        text[row - 1] = directory_line(left, "L")
        text[row] = directory_line(right, "R")
    text[18], text[19] = C.FLOOR_NOTES[f]
    for t in text:
        assert len(t) <= 42, t
    write(out, "F%d" % f, lines + text)


# ---------------------------------------------------------------- display files

def open_stores(f):
    return [n for n in store_numbers(f) if n in C.STORES]


LOGO = ["\u2588\u2580\u2580\u2580 \u2588\u2580\u2580\u2588 \u2588  \u2588 \u2588 \u2584\u2580",
        "\u2580\u2580\u2580\u2588 \u2588  \u2588 \u2588  \u2588 \u2588\u2580\u2584 ",
        "\u2580\u2580\u2580\u2580 \u2580\u2580\u2580\u2580 \u2580\u2580\u2580\u2580 \u2580  \u2580"]

WELCOME_BODY = [
    ("Welcome to the shopping centre that never closes: three floors of", None),
    ("stores, one cart, and a cashier who takes cards, cheques and COD.", None),
    ("", None),
    ("Getting around", "head"),
    ("F and B", "walk forward and back along the aisle"),
    ("L and R", "step into the store on your left or right"),
    ("E", "ride the escalator to another floor"),
    ("C", "go to the Cashier and pay for your cart"),
    ("D and U", "download our catalogue, upload an off-line order"),
    ("H", "help on every command"),
    ("", None),
    ("Type OFF at any prompt to leave. Your cart holds up to 10 items.", None),
]


def welcome_plain():
    lines = [""]
    for a, b in WELCOME_BODY:
        if b is None or b == "head":
            lines.append(("     " + a) if a else "")
        else:
            lines.append("       " + a.ljust(13) + b)
    return lines


def welcome_graphic():
    lines = []
    colours = [sgr(0, 1, 33), sgr(0, 1, 31), sgr(0, 31)]
    for i, row in enumerate(LOGO):
        lines.append(" " * 30 + colours[i] + row)
    lines[1] += "   " + sgr(0, 1, 36) + C.OWNER
    lines[2] += "   " + sgr(0, 36) + "open all hours"
    lines.append("")
    for i, (a, b) in enumerate(WELCOME_BODY):
        if i == 2:
            continue  # the heading's rule separates it
        if b is None:
            lines.append(("     " + sgr(0, 37) + a) if a else "")
        elif b == "head":
            lines.append("     " + sgr(0, 1, 36) + a + " " + sgr(0, 36) + "\u2500" * 48)
        else:
            lines.append("       " + sgr(0, 1, 32) + a.ljust(13) + sgr(0, 37) + b)
    lines[-1] += DEFAULT
    return lines


def floor_summary(f, width):
    names = [C.STORES[n]["name"] for n in open_stores(f)]
    lines = [""]
    for i, name in enumerate(names):
        piece = name + ("," if i < len(names) - 1 else "")
        if lines[-1] and len(lines[-1]) + 1 + len(piece) > width:
            lines.append("")
        lines[-1] += (" " if lines[-1] else "") + piece
    return lines


def direct_plain():
    lines = ["", " " * 26 + "BUILDING DIRECTORY", ""]
    for f in (3, 2, 1):
        head = "   Floor %d   %-16s" % (f, C.FLOORS[f]["name"].upper())
        wrapped = floor_summary(f, 46)
        if f == 3:
            wrapped.append("(four more shops open in May and June)")
        lines.append(head + wrapped[0])
        lines += [" " * len(head) + w for w in wrapped[1:]]
        lines.append("")
    lines.append("   The Cashier serves every floor: answer C here or at the map.")
    return lines


def direct_graphic():
    frame = sgr(0, 1, 34)
    width = 72
    lines = ["   " + frame + "\u2554" + "\u2550" * width + "\u2557",
             "   " + frame + "\u2551" + sgr(0, 1, 37) + centre("B U I L D I N G   D I R E C T O R Y", width) +
             frame + "\u2551",
             "   " + frame + "\u255f" + "\u2500" * width + "\u2562"]
    for f in (3, 2, 1):
        wrapped = floor_summary(f, 50)
        if f == 3:
            wrapped.append("(four more shops open in May and June)")
        for i, w in enumerate(wrapped):
            if i == 0:
                left = sgr(0, 1, 33) + " %d " % f + sgr(0, 1, 36) + ("%-15s" % C.FLOORS[f]["name"].upper())
            else:
                left = " " * 18
            body = sgr(0, 37) + "  " + w.ljust(width - 20)
            lines.append("   " + frame + "\u2551" + left + body + frame + "\u2551")
        if f != 1:
            lines.append("   " + frame + "\u255f" + "\u2500" * width + "\u2562")
    lines.append("   " + frame + "\u255a" + "\u2550" * width + "\u255d")
    lines.append("   " + sgr(0, 37) + "The Cashier serves every floor: answer " + sgr(0, 1, 32) + "C" +
                 sgr(0, 37) + " here or at the map." + DEFAULT)
    return lines


def cashier_lines():
    us, brown, blue, fed = (RATES[k][0] for k in ("USMAIL", "UPSBROWN", "UPSBLUE", "FEDEXP"))
    r = {k: rate_table(k) for k in RATES}
    return [
        "",
        "   SHIPPING INFORMATION",
        "   --------------------",
        "   Charges go by the weight of your order, rounded up to whole pounds,",
        "   and by its value: insurance is charged per $100 or part of it.",
        "   Orders over 70 lb (150 lb by Fed Express) go in several parcels.",
        "",
        "   US Mail       parcel post, 7-10 days. $%s per parcel, insurance" % us[0],
        "                 $%s per $100. COD: $%s per $100, insurance included." % (us[1], us[2]),
        "   UPS Brown     ground, 5-7 days. $%s per parcel, $%s per $100;" % (brown[0], brown[1]),
        "                 COD adds $%s to the order." % brown[2],
        "   UPS Blue      second day air. $%s per parcel, $%s per $100;" % (blue[0], blue[1]),
        "                 COD adds $%s to the order." % blue[2],
        "   Fed Express   overnight. Insurance $%s per $100, at least $2.50;" % fed[0],
        "                 no COD.",
        "",
        "   A 5 lb parcel: US Mail $%.2f, UPS Brown $%.2f, UPS Blue $%.2f," % (
            r["USMAIL"][4], r["UPSBROWN"][4], r["UPSBLUE"][4]),
        "   Fed Express $%.2f, before fees and insurance. The full tables are in" % r["FEDEXP"][4],
        "   the catalogue (D at the map). COD: pay the driver in cash.",
    ]


GOODBYE = [
    "",
    "",
    "          Thank you for shopping at the " + C.OWNER + " Souk.",
    "",
    "          Orders placed today are packed tomorrow morning and leave",
    "          with the afternoon post. You will find your order number",
    "          on the cashier's receipt screen; please quote it if you",
    "          call us about your order.",
    "",
    "          Come back soon: four new shops open on the Top Floor in",
    "          May and June.",
    "",
]


def goodbye_graphic():
    frame = sgr(0, 1, 36)
    width = 62
    lines = ["", "        " + frame + "\u2554" + "\u2550" * width + "\u2557"]
    lines.append("        " + frame + "\u2551" + sgr(0, 1, 33) + centre(GOODBYE[2].strip(), width) + frame + "\u2551")
    lines.append("        " + frame + "\u255f" + "\u2500" * width + "\u2562")
    for l in GOODBYE[4:-1]:
        lines.append("        " + frame + "\u2551" + sgr(0, 37) + ("  " + l.strip()).ljust(width) + frame + "\u2551")
    lines.append("        " + frame + "\u255a" + "\u2550" * width + "\u255d" + DEFAULT)
    return lines


HELP = {
    "B": ["BACKWARD", [
        "B walks you back along the aisle, toward the entrance, one section",
        "at a time. B3 walks back three sections at once. At the entrance",
        "(the open end at the bottom of the map) B leaves you where you are.",
        "",
        "The X on the map shows where you stand; the store signs to its left",
        "and right are the stores that L and R take you into."]],
    "C": ["CASHIER", [
        "C takes you to the Cashier, from the map or the escalator prompt.",
        "There you can:",
        "",
        "   C  check out: choose the shipping, give the address and pay",
        "   D  delete an item from your cart",
        "   L  list what is in your cart",
        "   R  resume shopping where you left off",
        "   E  exit the shopping centre",
        "",
        "We take Visa, Mastercard, a cheque or money order by mail, and cash",
        "on delivery (COD) with the US Mail and UPS. Shipping and insurance",
        "are added to your order; the cashier shows every charge first."]],
    "D": ["DOWNLOAD", [
        "D sends you our catalogue, CAT.ZIP, with the file transfer protocol",
        "of your choice. Unzip it with PKZIP or any ZIP program. Inside:",
        "",
        "   CATALOG.TXT    every store and item with numbers, prices and",
        "                  shipping weights, and the shipping tables",
        "   ORDERFRM.TXT   the off-line order form and how to fill it in",
        "",
        "Write your order off line, then send it back with U (Upload)."]],
    "E": ["ESCALATOR", [
        "E shows the building directory and asks which floor you want.",
        "Answer with the floor number; you arrive at the entrance of that",
        "floor. Answer C to go to the Cashier, or just press ENTER to stay",
        "where you are. Your cart comes with you to every floor."]],
    "F": ["FORWARD", [
        "F walks you forward along the aisle, away from the entrance, one",
        "section at a time. F4 walks four sections at once. At the far end",
        "of the aisle F leaves you where you are.",
        "",
        "Each section has a store on each side: L enters the left one and R",
        "the right one."]],
    "H": ["HELP", [
        "H shows the list of commands; pick a letter to read about it.",
        "Press ENTER at the help prompt to go back to where you were.",
        "",
        "At every prompt in the shopping centre you may also type OFF to",
        "leave. Help on OFF is at the help prompt too."]],
    "L": ["LEFT", [
        "L takes you into the store on your left, the sign on the left of",
        "the X on the map. Inside, pick an item by its number to see its",
        "description, then answer O to put it in your cart, R to read it",
        "again or C to continue. Answer 0 to leave the store.",
        "",
        "A store under renovation is closed; its sign says so."]],
    "R": ["RIGHT", [
        "R takes you into the store on your right, the sign on the right of",
        "the X on the map. Inside, pick an item by its number to see its",
        "description, then answer O to put it in your cart, R to read it",
        "again or C to continue. Answer 0 to leave the store."]],
    "U": ["UPLOAD", [
        "U receives an order you prepared off line from the order form in",
        "CAT.ZIP (see D, Download). Save the order as a plain text file",
        "called OFFLINE.LOG and send it as it is: do not ZIP or ARC it.",
        "",
        "The cashier shows what you ordered and your ordering information,",
        "then numbers the order and files it like any other. The shipping",
        "charge is taken from your file, so please work it out carefully",
        "with the tables in the catalogue."]],
    "OFF": ["OFF", [
        "OFF at any prompt takes you out of the shopping centre and back to",
        "the bulletin board.",
        "",
        "If your cart still holds items you have not paid for, the door asks",
        "first: items that have not been through the Cashier are not ordered",
        "and are lost when you leave."]],
}


def write_help(out):
    for key, (title, body) in HELP.items():
        head = "   HELP: %s" % title
        write(out, "HELP" + key, ["", head, "   " + "-" * (len(head) - 3), ""] + ["   " + l if l else "" for l in body])


# ---------------------------------------------------------------- catalogue

def catalogue():
    lines = [centre("THE %s SOUK  -  CATALOGUE" % C.OWNER.upper(), 78).rstrip(),
             centre(C.STREET + ", " + C.CITYLINE, 78).rstrip(),
             "",
             "Order on line at the Cashier, or off line with the order form in",
             "ORDERFRM.TXT. Prices are in dollars; weights are shipping weights in",
             "pounds. Use the item numbers exactly as they are printed.",
             ""]
    for f in (1, 2, 3):
        lines += ["=" * 78, "FLOOR %d  -  %s" % (f, C.FLOORS[f]["name"].upper()), "=" * 78]
        for n in open_stores(f):
            s = C.STORES[n]
            lines += ["", "%s  (store %d)" % (s["name"], n), "  " + s["tagline"], "",
                      "  Item No.  Description                                   Price  Weight",
                      "  --------  ----------------------------------------  ---------  ------"]
            for number, desc, price, weight, _ in s["items"]:
                lines.append("  %-8s  %-40s  %9s  %6s" % (number, desc, price, weight))
        lines.append("")
    lines += ["=" * 78, "SHIPPING AND INSURANCE", "=" * 78, ""]
    us, brown, blue, fed = (RATES[k][0] for k in ("USMAIL", "UPSBROWN", "UPSBLUE", "FEDEXP"))
    lines += [
        "Work out your shipping charge like this:",
        "",
        "  W = total weight of the order, rounded up to whole pounds",
        "  H = order value in hundreds of dollars, rounded up ($150.00 is 2)",
        "  Parcels: one parcel holds up to 70 lb (150 lb by Fed Express);",
        "  a heavier order is split into the fewest parcels of equal weight",
        "  (rounded up): 71 lb by UPS is 2 parcels of 36 lb.",
        "",
        "  US Mail        parcels x (rate + %s) + H x %s" % (us[0], us[1]),
        "  US Mail COD    parcels x (rate + %s) + H x %s" % (us[0], us[2]),
        "  UPS Brown      parcels x (rate + %s) + H x %s" % (brown[0], brown[1]),
        "  UPS Brown COD  as UPS Brown, plus %s" % brown[2],
        "  UPS Blue       parcels x (rate + %s) + H x %s" % (blue[0], blue[1]),
        "  UPS Blue COD   as UPS Blue, plus %s" % blue[2],
        "  Fed Express    parcels x rate + H x %s, but at least 2.50" % fed[0],
        "",
        "Rate per parcel by parcel weight (lb):",
        "",
        "   lb  US Mail  UPS Brown  UPS Blue  Fed Express",
    ]
    r = {k: rate_table(k) for k in RATES}
    for w in range(1, 151):
        if w <= 70:
            lines.append("  %3d  %7.2f  %9.2f  %8.2f  %11.2f" % (w, r["USMAIL"][w - 1], r["UPSBROWN"][w - 1],
                                                                r["UPSBLUE"][w - 1], r["FEDEXP"][w - 1]))
        else:
            lines.append("  %3d  %7s  %9s  %8s  %11.2f" % (w, "", "", "", r["FEDEXP"][w - 1]))
    return lines


METHODS = ["U. S. Mail", "U. S. Mail COD", "U.P.S. Brown", "U.P.S. Brown COD", "U.P.S. Blue",
           "U.P.S. Blue COD", "Federal Express"]


def order_form():
    items = [C.STORES[1]["items"][2], C.STORES[2]["items"][4]]
    subtotal, weight, ch = charges([float(i[2]) for i in items], [float(i[3]) for i in items])
    ship = ch["UPSBROWN"][0]
    example = ["JANE Q. PUBLIC", "0", "JANE Q. PUBLIC", "12 ELM STREET", "SPRINGFIELD", "ME", "04000",
               "(207) 555-0142", "JANE Q. PUBLIC", "12 ELM STREET", "SPRINGFIELD", "ME", "04000",
               "(207) 555-0142", "VA", "4000 0000 0000 0002", "12/96", "FIRST HARBOUR BANK", "KESTREL BAY, ME",
               "U.P.S. Brown", " 2"]
    for number, desc, price, _, _ in items:
        example += [number, desc, price]
    example += [amount(subtotal), amount(ship), amount(subtotal + ship)]
    lines = [
        centre("THE %s SOUK  -  OFF-LINE ORDER FORM" % C.OWNER.upper(), 78).rstrip(),
        "",
        "Write your order with any text editor as a plain text file named",
        "OFFLINE.LOG, one entry per line, in exactly the order below. Then call",
        "the board, open the shopping centre and answer U at the map to upload",
        "it. Do not ZIP or ARC the file. Up to 10 items per order.",
        "",
        "Line  What to write",
        "----  -------------------------------------------------------------",
        "   1  Your name as the board knows you",
        "   2  Order number: write 0; the cashier gives your order its number",
        "   3  Ship to: name",
        "   4  Ship to: street address",
        "   5  Ship to: city",
        "   6  Ship to: state, two letters",
        "   7  Ship to: zip code",
        "   8  Ship to: phone, e.g. (207) 555-0142",
        "9-14  Bill to: name, address, city, state, zip and phone, as 3-8;",
        "      for a card, the card holder's",
        "  15  Payment: VA (Visa), MC (Mastercard), MAIL-IN (cheque or money",
        "      order by mail) or COD (cash on delivery)",
        "  16  Card number (leave the line empty if you do not pay by card)",
        "  17  Card expiration date",
        "  18  Bank that issued the card",
        "  19  City and state of that bank",
        "  20  Shipping method, one of:",
    ]
    for m in METHODS:
        lines.append("          " + m)
    lines += [
        "      (COD only with the US Mail and UPS methods)",
        "  21  Number of items in the order",
        "      then three lines for every item:",
        "        item number, as in the catalogue",
        "        description, as in the catalogue",
        "        price, as in the catalogue",
        "      and at the end three lines:",
        "        subtotal (the sum of the prices)",
        "        shipping and insurance charge (see SHIPPING in CATALOG.TXT)",
        "        total (subtotal plus shipping)",
        "",
        "An order of n items has 24 + 3 x n lines. The cashier adds up the",
        "prices and the total again when your order arrives, but takes the",
        "shipping charge from your file: please work it out with the tables.",
        "Every entry is one whole line; commas are fine. Empty entries are",
        "empty lines.",
        "",
        "Example: two items, %.1f lb rounded up to %d lb, value $%.2f, UPS Brown" % (
            sum(float(i[3]) for i in items), weight, subtotal),
        "(1 parcel: rate %.2f + fee %s, insurance 1 x %s):" % (
            rate_table("UPSBROWN")[weight - 1], RATES["UPSBROWN"][0][0], RATES["UPSBROWN"][0][1]),
        "",
        "-------- cut here " + "-" * 40,
    ] + example + ["-------- cut here " + "-" * 40]
    return lines


def write_catalogue(out):
    path = os.path.join(out, "CAT.ZIP")
    files = [("CATALOG.TXT", catalogue()), ("ORDERFRM.TXT", order_form())]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, lines in files:
            info = zipfile.ZipInfo(name, date_time=(1994, 3, 1, 9, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, "".join(l + CRLF for l in lines).encode("cp437"))


# ---------------------------------------------------------------- main

def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for f in C.FLOORS:
        write_floor(out, f)
    for n, s in C.STORES.items():
        write_store(out, n, s)
    write(out, "WELCOME", welcome_plain())
    write(out, "WELCOMEG", welcome_graphic())
    write(out, "DIRECT", direct_plain())
    write(out, "DIRECTG", direct_graphic())
    write(out, "CASHIER", cashier_lines())
    write(out, "GOODBYE", GOODBYE)
    write(out, "GOODBYEG", goodbye_graphic())
    write_help(out)
    write_rates(out)
    write_catalogue(out)


if __name__ == "__main__":
    main()
