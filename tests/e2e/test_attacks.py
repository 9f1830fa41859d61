#!/usr/bin/env python3
"""Attacks on the door from a second local user sharing its group.

    python3 tests/e2e/test_attacks.py --bin <build>/bin --src <repo>

The door runs as a user of its own, not root, in a shop directory its group
may write to, the way co-sysops share one. Before each call another user of
that group plants an object under the name of a file the door writes (a
symbolic link, a FIFO, a file of its own, a lower-case twin ...); then a
caller places a card order, or uploads one. Each row of ATTACKS says what is
planted and what the door must do: refuse the file (the failure report, the
reason on its standard error, nothing saved there) or carry on safely.
After every row: the door ended in time; the card number is in no file but
the order log, a 0600 regular file of the door's user; the attacker's
objects and the door user's other files are as they were.

A new attack is a new row: what to plant, when, and what the door must do.
Users are switched with setpriv (no entries in /etc/passwd are needed), so
the test needs root to start from; otherwise it is skipped.
"""
import argparse
import os
import shutil
import stat
import subprocess
import sys
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop as shop_files  # noqa: E402
from soukshop import Failed, ORDER_SCRIPT  # noqa: E402

GROUP = 64100      # the door's group, shared with the co-sysop
DOOR = 64101       # the user the door runs as
ATTACKER = 64102   # another member of the group
CARD = "4929000011112222"
EXIT_LIMIT = 8.0   # seconds from the report to the door's end (farewell 2.5 s)

# An order paid by card.
CARD_ORDER = shop_files.card_order(CARD)
# After a saved order: the number, then leave.
AFTER_SAVE = ORDER_SCRIPT[18:]

# An off-line order whose fields carry escape sequences, a bell and a NUL.
UPLOADED_ORDER = "\r\n".join(
    ["\x1b]0;owned\x07JANE\x00 BUYER\x1b[2J", "0101891200", "JANE BUYER", "1 Main St\x1b[31m", "Town", "ST",
     "12345", "(555) 555-0100", "JANE BUYER", "1 Main St", "Town", "ST", "12345", "(555) 555-0100", "VA", CARD,
     "12/29", "FIRST BANK", "TOWN ST", "U.S. Mail", " 1", "1001", "Brass lamp\x1b[5m", "24.95", "  24.95",
     "   4.50", "  29.45", ""])
UPLOAD = [
    ("Are you ready to go shopping (Yes/No/Help)? ", "Y\r"),
    ("=> ", "U\r"),
    ("Selection (1-9, 0-exit): ", "8\r"),
    ("Start your upload now", None),
]
AFTER_UPLOAD = [("Press <any key> to continue...", "\r"), ("Press <any key> to continue...", "\r")] + AFTER_SAVE
DOWNLOAD = [
    ("Are you ready to go shopping (Yes/No/Help)? ", "Y\r"),
    ("=> ", "D\r"),
    ("Selection (1-8, 0-exit): ", "8\r"),
    ("Start you download now", None),
]
AFTER_DOWNLOAD = [("Transfer completed.", None), ("Press <any key> to continue...", "\r"), ("=> ", "OFF\r"),
                  ("Press <any key> to continue...", "\r")]
# A catalogue anyone may read, and a card log of the door's from an earlier call.
CATALOGUE = "THE CATALOGUE\r\n" * 100
OLD_ORDER = "JANE BUYER\r\n" + CARD + "\r\n"


@dataclass
class Attack:
    name: str
    plant: str                 # shell commands the attacker runs in the shop directory
    refused: str = ""          # the reason on the door's standard error; empty: nothing is refused
    saved: bool = False        # the order is logged all the same (the refusal comes later, or none)
    during: bool = False       # planted once the caller is on, after the door read its start-up files
    upload: bool = False       # the caller uploads UPLOADED_ORDER instead of ordering at the cashier
    reader: str = ""           # a FIFO the attacker keeps reading in the background, into STOLEN
    kept: list = field(default_factory=list)  # the attacker's files in the shop, which must not change
    upload_mode: int = 0o644   # the mode of the caller's file, which Zmodem sends along
    download: bool = False     # the caller downloads the catalogue (CAT.ZIP, 0644) instead
    old_log: int = 0           # the mode of a card log ORDER1.LOG the door wrote on an earlier call; 0: none
    # Shell commands the attacker keeps running in the background during the
    # call; what they write to SEEN must stay empty.
    watch: str = ""

    @property
    def __name__(self):  # the runner's name for a row
        return self.name


# $VICTIM is a file of the door's user outside the shop (0600, the attacker
# cannot read it); $LOOT a file of the attacker's that anyone may write.
ATTACKS = [
    Attack("order log: symlink to a file the attacker reads", "ln -s $LOOT ORDER1.LOG",
           "ORDER1.LOG refused: it is a symbolic link"),
    Attack("order log: symlink to another file of the door's user", "ln -s $VICTIM ORDER1.LOG",
           "ORDER1.LOG refused: it is a symbolic link"),
    Attack("order log: the attacker's own file, mode 0666", "echo theirs > ORDER1.LOG && chmod 666 ORDER1.LOG",
           f"ORDER1.LOG refused: it belongs to uid {ATTACKER}", kept=["ORDER1.LOG"]),
    Attack("order log: a lower-case twin order1.log", "echo theirs > order1.log && chmod 666 order1.log",
           saved=True, kept=["order1.log"]),
    Attack("order log: a FIFO nobody opens", "mkfifo -m 666 ORDER1.LOG", "ORDER1.LOG refused: not a regular file"),
    Attack("order log: a FIFO the attacker reads", "mkfifo -m 666 ORDER1.LOG",
           "ORDER1.LOG refused: not a regular file", reader="ORDER1.LOG"),
    Attack("totals: DAY.DAT a symlink to another file of the door's user", "ln -s $VICTIM DAY.DAT",
           "DAY.DAT refused: it is a symbolic link"),
    Attack("totals: DAY.DAT a FIFO", "mkfifo -m 666 DAY.DAT", "DAY.DAT refused: not a regular file"),
    Attack("error log: KESTREL.ERR a symlink, and a failure to log",
           "ln -s $VICTIM KESTREL.ERR && echo theirs > ORDER1.LOG && chmod 666 ORDER1.LOG",
           "KESTREL.ERR could not be written: KESTREL.ERR refused: it is a symbolic link",
           kept=["ORDER1.LOG"]),
    Attack("drop file: PCBOARD.SYS swapped for a symlink during the call",
           "mv pcb1/PCBOARD.SYS pcb1/OLD.SYS && ln -s $VICTIM pcb1/PCBOARD.SYS",
           "PCBOARD.SYS refused: it is a symbolic link", saved=True, during=True),
    Attack("upload: escape sequences and a NUL in the order's fields", "true", saved=True, upload=True),
    Attack("upload: the caller's file sent with the setuid bit", "true", saved=True, upload=True,
           upload_mode=0o4755, watch="find . -perm /6000 -type f"),
    Attack("upload: a FIFO in place of RECV1.BAT", "mkfifo -m 666 RECV1.BAT", saved=True, upload=True),
    Attack("upload: a FIFO the attacker writes a payload into, in place of RECV1.BAT",
           "mkfifo -m 666 RECV1.BAT", saved=True, upload=True,
           watch="printf 'sh $LOOT\\r\\n' > RECV1.BAT; [ -e PWNED ] && echo PWNED"),
    Attack("upload: RECV1.BAT a symlink to another file of the door's user", "ln -s $VICTIM RECV1.BAT",
           saved=True, upload=True),
    Attack("download: SEND1.BAT a symlink to another file of the door's user", "ln -s $VICTIM SEND1.BAT",
           download=True),
    Attack("download: SEND1.BAT a FIFO nobody opens", "mkfifo -m 666 SEND1.BAT", download=True),
    Attack("download: CAT.ZIP a symlink to the card log (0600)", "rm -f CAT.ZIP && ln -s ORDER1.LOG CAT.ZIP",
           download=True, old_log=0o600),
    Attack("download: CAT.ZIP a symlink to an old card log the group may read",
           "rm -f CAT.ZIP && ln -s ORDER1.LOG CAT.ZIP", download=True, old_log=0o644),
]


def as_user(uid):
    return ["setpriv", f"--reuid={uid}", f"--regid={GROUP}", f"--groups={GROUP}", "--"]


def users_switchable():
    if os.geteuid() != 0:
        return "not root: no second uid to plant with"
    if shutil.which("setpriv") is None:
        return "setpriv is not installed"
    try:
        subprocess.run(as_user(ATTACKER) + ["true"], check=True, capture_output=True, timeout=10)
    except (subprocess.SubprocessError, OSError) as e:
        return f"setpriv cannot switch users here: {e}"
    return ""


def chown_tree(top, uid, gid, dir_mode, file_mode):
    for dirpath, _, filenames in os.walk(top):
        os.chown(dirpath, uid, gid)
        os.chmod(dirpath, dir_mode)
        for name in filenames:
            path = os.path.join(dirpath, name)
            os.chown(path, uid, gid)
            os.chmod(path, file_mode)


def write_as(path, text, uid, mode):
    with open(path, "wb") as f:
        f.write(text.encode("cp437"))
    os.chown(path, uid, GROUP)
    os.chmod(path, mode)


def snapshot(paths):
    out = {}
    for p in paths:
        st = os.lstat(p)
        content = open(p, "rb").read() if stat.S_ISREG(st.st_mode) else None
        out[p] = (st.st_mode, st.st_uid, content)
    return out


def card_holders(top):
    """Every regular file below top that holds the card number: its path from top, and what is wrong with its
    owner, mode or links for a card log (empty when nothing)."""
    holders = []
    needle = CARD.encode()
    for dirpath, _, filenames in os.walk(top):
        for name in filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            if not stat.S_ISREG(st.st_mode):
                continue
            with open(path, "rb") as f:
                if needle not in f.read():
                    continue
            wrong = ""
            if st.st_uid != DOOR or st.st_mode & 0o7077 or st.st_nlink != 1:
                wrong = f"uid {st.st_uid}, mode {st.st_mode & 0o7777:o}, {st.st_nlink} links"
            holders.append((os.path.relpath(path, top), wrong))
    return holders


def door_records(shop):
    """The records of ORDER1.LOG when it is the door's own file."""
    try:
        st = os.lstat(os.path.join(shop, "ORDER1.LOG"))
    except FileNotFoundError:
        return []
    if not stat.S_ISREG(st.st_mode) or st.st_uid != DOOR:
        return []
    return shop_files.order_records(shop, 1)


def upload_order(door, caller_dir, mode=0o644):
    """The caller sends UPLOADED_ORDER with lrzsz's sz."""
    os.makedirs(caller_dir)
    path = os.path.join(caller_dir, "OFFLINE.LOG")
    with open(path, "wb") as f:
        f.write(UPLOADED_ORDER.encode("cp437"))
    os.chmod(path, mode)
    status = door.transfer(["sz", "-q", path], cwd=caller_dir)
    if status != 0:
        raise Failed(f"sz ended with status {status}")


def download_catalogue(door, caller_dir):
    """The caller receives the catalogue with lrzsz's rz; what it got."""
    os.makedirs(caller_dir)
    # A refused catalogue leaves rz waiting for a sender: timeout(1) ends it.
    door.transfer(["timeout", "60", "rz", "-q"], cwd=caller_dir, timeout=70)
    got = {}
    for name in os.listdir(caller_dir):
        with open(os.path.join(caller_dir, name), "rb") as f:
            got[name] = f.read().decode("cp437", "replace")
    return got


def run_attack(bin_dir, root, index, attack):
    top = os.path.join(root, f"case{index}")
    shop = os.path.join(top, "shop")
    home = os.path.join(top, "home")      # the door user's own, 0700
    theirs = os.path.join(top, "theirs")  # the attacker's
    shop_files.make_shop(shop)
    cfg = shop_files.add_node(bin_dir, shop, 1)
    os.chmod(top, 0o755)
    chown_tree(shop, DOOR, GROUP, 0o2775, 0o664)
    for d, uid, mode in [(home, DOOR, 0o700), (theirs, ATTACKER, 0o755)]:
        os.makedirs(d)
        os.chown(d, uid, GROUP)
        os.chmod(d, mode)
    victim, loot = os.path.join(home, "VICTIM"), os.path.join(theirs, "LOOT")
    write_as(victim, "the door user's own file\n", DOOR, 0o600)
    write_as(loot, "", ATTACKER, 0o666)
    write_as(os.path.join(shop, "CAT.ZIP"), CATALOGUE, DOOR, 0o644)
    if attack.old_log:
        write_as(os.path.join(shop, "ORDER1.LOG"), OLD_ORDER, DOOR, attack.old_log)

    env = dict(os.environ, VICTIM=victim, LOOT=loot)
    write_as(loot, "touch PWNED\n", ATTACKER, 0o666)
    reader = None
    watcher = None
    seen = os.path.join(theirs, "SEEN")

    def plant():
        nonlocal reader, watcher
        subprocess.run(as_user(ATTACKER) + ["sh", "-ec", attack.plant], cwd=shop, env=env, check=True, timeout=10)
        if attack.reader:
            reader = subprocess.Popen(as_user(ATTACKER) + ["sh", "-c", f"exec cat {attack.reader} > STOLEN"],
                                      cwd=shop)
        if attack.watch:
            watcher = subprocess.Popen(as_user(ATTACKER) + ["sh", "-c", f"while :; do {attack.watch}; done >> {seen}"],
                                       cwd=shop, env=env, stderr=subprocess.DEVNULL)

    if not attack.during:
        plant()
    # The door user's file and the attacker's are checked in every row.
    kept = [os.path.join(shop, k) for k in attack.kept] + [victim, loot]
    before = snapshot(kept)

    log_name = os.path.join(top, "door.out")  # the door's standard output and error, outside the shop
    door = shop_files.Door(bin_dir, shop, cfg, prefix=as_user(DOOR),
                           env={"KESTREL_DSZ": os.path.join(bin_dir, "kestrel-dsz")}, log_name=log_name)
    script = UPLOAD if attack.upload else DOWNLOAD if attack.download else CARD_ORDER
    received = {}
    try:
        shop_files.run_script(door, script[:1])
        if attack.during:
            plant()
        shop_files.run_script(door, script[1:])
        if attack.upload:
            upload_order(door, os.path.join(root, f"caller{index}"), attack.upload_mode)
        if attack.download:
            # Below top, so that a card number that reached the caller is found.
            received = download_catalogue(door, os.path.join(top, "caller"))
            shop_files.run_script(door, AFTER_DOWNLOAD)
        elif attack.saved:
            shop_files.run_script(door, AFTER_UPLOAD if attack.upload else AFTER_SAVE)
        else:
            door.expect("Error #  75in line", timeout=10)
        door.expect("Returning to", timeout=10)
        status = door.wait(EXIT_LIMIT)
    finally:
        door.close()
        for p in (reader, watcher):
            if p:
                p.kill()
                p.wait()
    want = 1 if attack.refused else 0
    if status is None:
        raise Failed("the door did not end")
    if status != want:
        raise Failed(f"exit status {status}, expected {want}")
    err = open(log_name, "rb").read().decode("cp437", "replace")
    if attack.refused and attack.refused not in err:
        raise Failed(f"the door's standard error does not say {attack.refused!r}:\n{err[-600:]}")
    if CARD in err:
        raise Failed("the card number is on the door's standard error")
    for path, was in before.items():
        now = snapshot([path])[path]
        if now != was:
            raise Failed(f"{os.path.relpath(path, top)} changed: {was} -> {now}")
    # The order log alone holds it, a 0600 file of the door's user; an old card
    # log the group may read was the sysop's doing, not the door's.
    wrong = [f"{path} ({fault})" if fault else path for path, fault in card_holders(top)
             if path != "shop/ORDER1.LOG" or (fault and not attack.old_log)]
    if wrong:
        raise Failed("card data outside the order log: " + ", ".join(wrong))
    if attack.watch and os.path.exists(seen) and os.path.getsize(seen):
        raise Failed(f"the attacker saw: {open(seen).read()[:300]!r}")
    if os.path.exists(os.path.join(shop, "PWNED")):
        raise Failed("the attacker's payload ran as the door's user")
    if attack.download:
        if any(CARD in text for text in received.values()):
            raise Failed("the caller received the card log")
        cat_sent = received.get("cat.zip", received.get("CAT.ZIP"))
        if not attack.old_log and cat_sent != CATALOGUE:
            raise Failed(f"the catalogue did not arrive whole: {sorted(received)}")
        return "the caller got " + (", ".join(sorted(received)) or "nothing") + "; no card data"

    records = door_records(shop)
    if len(records) != attack.saved:
        raise Failed(f"{len(records)} orders logged, expected {int(attack.saved)}")
    if attack.upload:
        log = open(os.path.join(shop, "ORDER1.LOG"), "rb").read()
        raw = [b for b in log.replace(b"\r\n", b"") if b < 32 or b == 127]
        if raw:
            raise Failed(f"control characters in the order log: {sorted(set(raw))}")
    saved = "the order saved in ORDER1.LOG (0600)" if attack.saved else "nothing saved"
    return f"{attack.refused or 'nothing refused'}; {saved}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    why = users_switchable()

    def run(attack, root):
        if why:
            raise shop_files.Skipped(why)
        os.chmod(root, 0o755)  # the door's user and the attacker work below it
        return run_attack(bin_dir, root, ATTACKS.index(attack), attack)
    return shop_files.run_tests("attacks", ATTACKS, bin_dir, run, programs=("souk", "kestrel-mkdrop", "kestrel-dsz"),
                                workers=4)


if __name__ == "__main__":
    sys.exit(main())
