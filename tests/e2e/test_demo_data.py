#!/usr/bin/env python3
"""Consistency of the demo building in demo/shop.

Reads the sysop files the way the door does (list items: comma or line-end
separated, leading blanks and line ends skipped, a double quote runs to the
next one) and checks that every floor, store, item screen, rate file, display
file and the catalogue archive a caller can reach is there and well formed.

    python3 tests/e2e/test_demo_data.py --bin <build>/bin --src <repo>
"""
import argparse
import io
import os
import re
import sys
import zipfile

STORES_PER_FLOOR = 12
WINDOW_ROWS = 23      # console rows above the status lines
FLOOR_TEXT_WIDTH = 42  # beside the 37-character map, short of column 80
HELP_KEYS = ["B", "C", "D", "E", "F", "H", "L", "R", "U", "OFF"]
RATE_ITEMS = {"USMAIL": 3 + 70, "UPSBROWN": 3 + 70, "UPSBLUE": 3 + 70, "FEDEXP": 2 + 150}
PRICE = re.compile(r"^\d+(\.\d{1,2})?$")
WEIGHT = re.compile(r"^\d+(\.\d+)?$")
# UTF-8 lead bytes of box drawing, blocks and shades: such a file was saved
# in the wrong code page.
UTF8_BOXES = (b"\xe2\x94", b"\xe2\x95", b"\xe2\x96")


class ListItems:
    """The door's list-item reader over one file's bytes."""

    def __init__(self, data):
        self.data = data
        self.at = 0

    def _skip_separator(self):
        while self.at < len(self.data):
            b = self.data[self.at]
            self.at += 1
            if b in b",\n":
                return
            if b == ord("\r"):
                if self.data[self.at:self.at + 1] == b"\n":
                    self.at += 1
                return

    def next(self):
        """The next item, or None at the end of the file."""
        while self.at < len(self.data) and self.data[self.at] in b" \r\n":
            self.at += 1
        if self.at >= len(self.data):
            return None
        if self.data[self.at] == ord('"'):
            end = self.at + 1
            while end < len(self.data) and self.data[end] not in b'"\r\n':
                end += 1
            item = self.data[self.at + 1:end]
            self.at = end + 1 if self.data[end:end + 1] == b'"' else end
        else:
            end = self.at
            while end < len(self.data) and self.data[end] not in b",\r\n":
                end += 1
            item = self.data[self.at:end].rstrip(b" ")
            self.at = end
        self._skip_separator()
        return item.decode("cp437")

    def rest_lines(self):
        """The whole lines after the items read so far."""
        text = self.data[self.at:].decode("cp437")
        return text.split("\r\n")[:-1] if text else []


def numeric_value(text):
    m = re.match(r"\s*[-+]?(\d+\.?\d*|\.\d+)", text)
    return float(m.group(0)) if m else 0.0


def graphics_name(name):
    return name[:name.index(".")] + "G" + name[name.index("."):] if "." in name else name + "G"


class Shop:
    def __init__(self, root):
        self.root = root
        self.problems = []

    def path(self, name):
        return os.path.join(self.root, name)

    def exists(self, name):
        return os.path.isfile(self.path(name))

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def lines(self, name):
        return self.read(name).decode("cp437").split("\r\n")[:-1]

    def floors(self):
        n = 0
        while self.exists("F%d" % (n + 1)):
            n += 1
        return n

    def floor(self, f):
        """Status letters, the 24 labels, the floor text lines; None when short."""
        items = ListItems(self.read("F%d" % f))
        head = [items.next() for _ in range(1 + 2 * STORES_PER_FLOOR)]
        if None in head:
            return None
        return head[0], head[1:], items.rest_lines()

    def open_stores(self):
        for f in range(1, self.floors() + 1):
            floor = self.floor(f)
            if floor is None:
                continue
            status = floor[0]
            for r in range(1, STORES_PER_FLOOR + 1):
                if r > len(status) or status[r - 1] != "C":
                    yield 12 * (f - 1) + r

    def closed_stores(self):
        for f in range(1, self.floors() + 1):
            floor = self.floor(f)
            if floor is None:
                continue
            for r, letter in enumerate(floor[0][:STORES_PER_FLOOR], 1):
                if letter == "C":
                    yield 12 * (f - 1) + r

    def index(self, store):
        """The count text and the records of a store index, and what is left over."""
        items = ListItems(self.read("S%d.INX" % store))
        count = items.next()
        n = int(numeric_value(count or ""))
        records = []
        for _ in range(n):
            record = [items.next() for _ in range(4)]
            if None in record:
                break
            records.append(record)
        leftover = []
        while (item := items.next()) is not None:
            leftover.append(item)
        return count, n, records, leftover


# Each check returns a list of problems.

def check_floors(shop):
    problems = []
    if shop.floors() < 3:
        problems.append("the building has %d floors (F1, F2, ...), want at least 3" % shop.floors())
    for f in range(1, shop.floors() + 1):
        floor = shop.floor(f)
        if floor is None:
            problems.append("F%d holds fewer than 25 list items" % f)
            continue
        status, labels, text = floor
        if len(status) != STORES_PER_FLOOR or set(status) - {"O", "C"}:
            problems.append("F%d: status letters %r are not 12 of O and C" % (f, status))
        for k, label in enumerate(labels):
            if len(label) > 12:
                problems.append("F%d: label %d %r is longer than the 12 characters of its box" % (f, k + 1, label))
        if not 1 <= len(text) <= 20:
            problems.append("F%d: %d floor text lines, want 1 to 20" % (f, len(text)))
        for line in text:
            if len(line) > FLOOR_TEXT_WIDTH:
                problems.append("F%d: floor text %r is wider than %d" % (f, line, FLOOR_TEXT_WIDTH))
        marks = "".join(text)
        if not any(m in marks for m in "([<") or not any(m in marks for m in ")]>-"):
            problems.append("F%d: the floor text marks no keys" % f)
    return problems


def check_stores(shop):
    problems = []
    open_stores = list(shop.open_stores())
    if len(open_stores) < 12:
        problems.append("%d open stores, want a dozen or more" % len(open_stores))
    if not list(shop.closed_stores()):
        problems.append("no closed store")
    for s in open_stores:
        base = "S%d" % s
        for name in (base, graphics_name(base), base + ".INX"):
            if not shop.exists(name):
                problems.append("store %d is open but %s is missing" % (s, name))
        if not shop.exists(base + ".INX"):
            continue
        count, n, records, leftover = shop.index(s)
        if count is None or not count.strip().isdigit():
            problems.append("%s.INX: the count %r is not a whole number" % (base, count))
        if not 5 <= n <= 20:
            problems.append("%s.INX: %d items, want 5 to 20" % (base, n))
        if len(records) < n:
            problems.append("%s.INX announces %d items but holds %d" % (base, n, len(records)))
        if leftover:
            problems.append("%s.INX: items after the last record: %r (a comma outside quotes?)" % (base, leftover[:4]))
        for k, (number, desc, price, weight) in enumerate(records, 1):
            where = "%s.INX item %d" % (base, k)
            if not number or len(number) > 6:
                problems.append("%s: item number %r is empty or longer than the 6 columns of the order lists"
                                % (where, number))
            if not desc or len(desc) > 40:
                problems.append("%s: description %r is empty or longer than 40" % (where, desc))
            if not PRICE.match(price) or float(price) <= 0 or float(price) > 9999.99:
                problems.append("%s: price %r is not a plain decimal like 24.95" % (where, price))
            if not WEIGHT.match(weight) or float(weight) <= 0:
                problems.append("%s: weight %r is not a positive number" % (where, weight))
            if not shop.exists("%sI%d" % (base, k)):
                problems.append("%s: item screen %sI%d is missing" % (where, base, k))
        # The store screen, the READ.TXT blank line and the list with its
        # prompt lines fit the window, so the caller sees the whole list.
        for name in (base, graphics_name(base)):
            if shop.exists(name) and len(shop.lines(name)) + 1 + n + 3 > WINDOW_ROWS:
                problems.append("%s: %d lines and %d items do not fit the %d-row window"
                                % (name, len(shop.lines(name)), n, WINDOW_ROWS))
        for k in range(1, n + 1):
            for name in ("%sI%d" % (base, k), "%sI%dG" % (base, k)):
                if shop.exists(name) and len(shop.lines(name)) + 1 + 5 > WINDOW_ROWS:
                    problems.append("%s: too long for the item details below it" % name)
    return problems


def check_display_files(shop):
    problems = []
    for name in ["WELCOME", "DIRECT", "CASHIER", "GOODBYE"] + ["HELP" + k for k in HELP_KEYS]:
        if not shop.exists(name):
            problems.append("%s is missing" % name)
            continue
        for variant in (name, graphics_name(name)):
            if shop.exists(variant) and len(shop.lines(variant)) > 21:
                problems.append("%s: %d lines make the caller page through it" % (variant, len(shop.lines(variant))))
    if not shop.exists("WELCOMEG"):
        problems.append("WELCOMEG is missing")
    # The greeting takes 6 rows and the first question follows.
    for name in ("WELCOME", "WELCOMEG"):
        if shop.exists(name) and len(shop.lines(name)) > WINDOW_ROWS - 8:
            problems.append("%s pushes the greeting off the screen" % name)
    return problems


def check_encodings(shop):
    problems = []
    graphics = 0
    for name in sorted(os.listdir(shop.root)):
        if name.upper().endswith(".ZIP"):
            continue
        data = shop.read(name)
        if re.search(rb"(?<!\r)\n", data) or re.search(rb"\r(?!\n)", data) or not data.endswith(b"\r\n"):
            problems.append("%s: line ends are not CR LF throughout" % name)
        is_graphics = name.endswith("G") and shop.exists(name[:-1])
        if is_graphics:
            graphics += 1
            if b"\x1b[" not in data:
                problems.append("%s: a graphics variant without ANSI colours" % name)
            if any(seq in data for seq in UTF8_BOXES):
                problems.append("%s: holds UTF-8 box drawing; write code page 437 bytes" % name)
            if not re.search(rb"[\xb0-\xdf]", data):
                problems.append("%s: no code page 437 box or block characters" % name)
        elif re.search(rb"[^\x20-\x7e\r\n]", data):
            problems.append("%s: a plain file with bytes outside printable ASCII" % name)
        if re.search(rb"[\x00-\x08\x0b\x0c\x0e-\x1a\x1c-\x1f]", data):
            problems.append("%s: control characters other than ESC and line ends" % name)
    if graphics == 0:
        problems.append("no graphics variants at all")
    return problems


def check_rates(shop):
    problems = []
    for name, wanted in RATE_ITEMS.items():
        if not shop.exists(name):
            problems.append("%s is missing" % name)
            continue
        items = ListItems(shop.read(name))
        values = []
        while (item := items.next()) is not None:
            values.append(item)
        if len(values) < wanted:
            problems.append("%s: %d items, want %d" % (name, len(values), wanted))
            continue
        for v in values:
            if not PRICE.match(v):
                problems.append("%s: %r is not a plain decimal" % (name, v))
        rates = [numeric_value(v) for v in values[wanted - (150 if name == "FEDEXP" else 70):wanted]]
        if rates[0] <= 0:
            problems.append("%s: the first rate is 0, which switches the carrier off" % name)
        if any(b < a for a, b in zip(rates, rates[1:])) or rates[-1] <= rates[0]:
            problems.append("%s: rates do not rise with the weight" % name)
    return problems


def order_example(form):
    """The lines of the example order between the cut marks."""
    lines = form.split("\r\n")
    cuts = [i for i, line in enumerate(lines) if "cut here" in line]
    return lines[cuts[0] + 1:cuts[1]] if len(cuts) >= 2 else None


def check_catalogue(shop):
    problems = []
    if not shop.exists("CAT.ZIP"):
        return ["CAT.ZIP is missing"]
    data = shop.read("CAT.ZIP")
    if not zipfile.is_zipfile(io.BytesIO(data)):
        return ["CAT.ZIP is not a zip archive"]
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        bad = z.testzip()
        if bad:
            return ["CAT.ZIP: %s is damaged" % bad]
        names = {n.upper(): n for n in z.namelist()}
        if "CATALOG.TXT" not in names or "ORDERFRM.TXT" not in names:
            return ["CAT.ZIP holds %s, want CATALOG.TXT and ORDERFRM.TXT" % sorted(names)]
        catalogue = z.read(names["CATALOG.TXT"]).decode("cp437")
        form = z.read(names["ORDERFRM.TXT"]).decode("cp437")
    listed = {}
    for line in catalogue.split("\r\n"):
        m = re.match(r"^  (\S+)\s+(.+?)\s{2,}(\d+\.\d\d)\s+(\S+)$", line)
        if m:
            listed[m.group(1)] = (m.group(2), m.group(3))
    for s in shop.open_stores():
        if not shop.exists("S%d.INX" % s):
            continue
        for number, desc, price, _ in shop.index(s)[2]:
            if listed.get(number) != (desc, price):
                problems.append("CATALOG.TXT: item %s (%s, %s) of store %d is missing or differs: %r"
                                % (number, desc, price, s, listed.get(number)))
    # The order form describes the order-record lines and shows a valid order.
    for needed in ("OFFLINE.LOG", "24 + 3", "VA", "MC", "MAIL-IN", "COD", "U.P.S. Brown", "Federal Express"):
        if needed not in form:
            problems.append("ORDERFRM.TXT does not mention %r" % needed)
    example = order_example(form)
    if example is None:
        return problems + ["ORDERFRM.TXT has no example order between two 'cut here' lines"]
    n = int(numeric_value(example[20])) if len(example) > 20 else -1
    if n < 1 or len(example) != 24 + 3 * n:
        return problems + ["ORDERFRM.TXT: the example has %d lines for %d items" % (len(example), n)]
    prices = []
    for i in range(n):
        number, desc, price = example[21 + 3 * i:24 + 3 * i]
        if listed.get(number) != (desc, price):
            problems.append("ORDERFRM.TXT: example item %s is not as in the catalogue" % number)
        prices.append(numeric_value(price))
    subtotal, ship, total = (numeric_value(t) for t in example[-3:])
    if abs(subtotal - sum(prices)) > 0.005 or abs(total - subtotal - ship) > 0.005:
        problems.append("ORDERFRM.TXT: the example's totals do not add up")
    return problems


CHECKS = [
    ("floor files", check_floors),
    ("stores, indexes and item screens", check_stores),
    ("display and help files", check_display_files),
    ("line ends and code page", check_encodings),
    ("carrier rate files", check_rates),
    ("catalogue archive", check_catalogue),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", help="the build's bin directory (not used)")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    shop = Shop(os.path.join(os.path.abspath(args.src), "demo", "shop"))
    if not os.path.isdir(shop.root):
        print("FAIL test_demo_data: %s is missing" % shop.root)
        print("0 passed, 1 failed")
        return 1
    passed = failed = 0
    for title, check in CHECKS:
        problems = check(shop)
        if problems:
            failed += 1
            print("FAIL %s:" % title)
            for p in problems[:30]:
                print("  " + p)
            if len(problems) > 30:
                print("  ... and %d more" % (len(problems) - 30))
        else:
            passed += 1
            print("ok %s" % title)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
