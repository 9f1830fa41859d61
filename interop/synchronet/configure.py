"""Sets up an installed Synchronet for an interoperability run.

The BBS: every server bound to 127.0.0.1, only the terminal server running,
telnet on the given port, no RLogin, SSH, mail, FTP, web or services, no host
look-ups and no DNS blocklist, every timed event and every network event off,
the BBS running as the given user. The door: one online program in the Main
section, set up as docs/sysop-guide.md says (door_entry below), and one more
("SOUKBAD") that differs only in naming a configuration whose drop file does
not exist, for the refusal. The callers: users made with makeuser.
"""
import os
import random
import re
import shutil
import subprocess
import tempfile

# Bits of an online program's "settings" (xtrn_t.misc) and its drop-file types.
MULTIUSER = 1 << 0        # Multiple Concurrent Users
XTRN_STDIO = 1 << 2       # I/O Method Standard (without: Socket, for a native program)
XTRN_BIN = 1 << 11        # Translate Character Set: No
XTRN_NATIVE = 1 << 14     # Native Executable
XTRN_SH = 1 << 18         # Use Shell
XTRN_NOECHO = 1 << 20     # Echo Keyboard Input: No (Standard I/O)
XTRN_PAUSE = 1 << 19      # Pause After Execution
XTRN_PCBOARD = 6          # BBS Drop File Type: PCBoard PCBOARD.SYS
XTRN_DOOR32 = 12          # BBS Drop File Type: DOOR32.SYS
EVENT_DISABLED = 1 << 3
LEN_CMD = 100             # Synchronet cuts a command line after this many characters

CALLERS = [("BUYER ONE", "JANE BUYER"), ("BUYER TWO", "JOHN BUYER"), ("BUYER THREE", "JILL BUYER")]
PASSWORD = "SOUKPASS"


class Ini:
    """Synchronet's .ini files: [section] lines, then "key = value" lines, edited in place."""

    def __init__(self, path):
        self.path = path
        with open(path, encoding="latin-1") as f:
            self.lines = f.read().split("\n")

    def _section(self, name):
        for i, line in enumerate(self.lines):
            m = re.match(r"\[([^\]]*)\]", line)
            if m and m.group(1).lower() == name.lower():
                end = i + 1
                while end < len(self.lines) and not self.lines[end].startswith("["):
                    end += 1
                return i, end
        return None

    def sections(self, prefix):
        return [m.group(1) for line in self.lines if (m := re.match(r"\[([^\]]*)\]", line))
                and m.group(1).lower().startswith(prefix.lower())]

    def get(self, section, key):
        where = self._section(section)
        if where:
            for line in self.lines[where[0] + 1:where[1]]:
                m = re.match(r"\s*([^=;]+?)\s*=(.*)", line)
                if m and m.group(1).lower() == key.lower():
                    return m.group(2).strip()
        return None

    def set(self, section, key, value):
        where = self._section(section)
        if where is None:
            while self.lines and self.lines[-1] == "":
                self.lines.pop()
            self.lines += [f"[{section}]", "", ""]
            where = self._section(section)
        start, end = where
        for i in range(start + 1, end):
            m = re.match(r"(\s*)([^=;]+?)(\s*=\s*)(.*)", self.lines[i])
            if m and m.group(2).lower() == key.lower():
                self.lines[i] = f"{m.group(1)}{m.group(2)}{m.group(3)}{value}"
                return
        last = end
        while last > start + 1 and self.lines[last - 1].strip() == "":
            last -= 1
        self.lines.insert(last, f"\t{key}={value}")

    def remove_section(self, section):
        where = self._section(section)
        if where:
            del self.lines[where[0]:where[1]]

    def save(self):
        with open(self.path, "w", encoding="latin-1") as f:
            f.write("\n".join(self.lines))


def bbs_settings(sbbsdir, port, user):
    ctrl = os.path.join(sbbsdir, "ctrl")
    ini = Ini(os.path.join(ctrl, "sbbs.ini"))
    ini.set("Global", "Interface", "127.0.0.1")
    ini.set("Global", "OutboundInterface", "127.0.0.1")
    ini.set("Global", "LogLevel", "Debug")
    ini.set("Global", "LoginAttemptDelay", "0")
    ini.set("Global", "LoginAttemptThrottle", "0")
    ini.set("BBS", "AutoStart", "true")
    for key in ("TelnetInterface", "RLoginInterface", "SSHInterface"):
        ini.set("BBS", key, "127.0.0.1")
    ini.set("BBS", "TelnetPort", str(port))
    for key in ("Pet40Port", "Pet80Port"):
        ini.set("BBS", key, "0")
    ini.set("BBS", "LastNode", "4")
    ini.set("BBS", "Options", "XTRN_MINIMIZED | NO_SPY_SOCKETS | NO_QWK_EVENTS | NO_EVENTS | NO_NEWDAY_EVENTS | NO_HOST_LOOKUP")
    for section in ("Mail", "FTP", "Web", "Services"):
        ini.set(section, "AutoStart", "false")
        ini.set(section, "Interface", "127.0.0.1")
    ini.set("UNIX", "User", user)
    ini.set("UNIX", "Group", user)
    ini.save()
    # No DNS blocklist.
    open(os.path.join(ctrl, "dns_blacklist.cfg"), "w").close()

    main = Ini(os.path.join(ctrl, "main.ini"))
    for i, line in enumerate(main.lines):  # the keys before the first section
        if line.startswith("["):
            break
        for key, value in (("name", "Souk Interop BBS"), ("operator", "Sysop"), ("new_install", "false"),
                           ("create_self_signed_cert", "false")):
            if re.match(rf"{key}\s*=", line):
                main.lines[i] = f"{key}={value}"
    for section in ("daily_event", "monthly_event"):
        main.set(section, "cmd", "")
    main.save()

    xtrn = Ini(os.path.join(ctrl, "xtrn.ini"))
    for section in xtrn.sections("event:"):
        settings = int(xtrn.get(section, "settings") or "0", 0)
        xtrn.set(section, "settings", hex(settings | EVENT_DISABLED))
    xtrn.save()
    msgs = Ini(os.path.join(ctrl, "msgs.ini"))
    for section in msgs.sections("qhub:"):
        msgs.set(section, "enabled", "false")
    msgs.save()


GUIDE_SETTINGS = MULTIUSER | XTRN_NATIVE | XTRN_BIN


def door_entry(xtrn, code, name, door_dir, command, settings=GUIDE_SETTINGS, kind=XTRN_DOOR32):
    """One online program, answered as the guide's table says (settings: its Yes/No answers)."""
    if len(command) > LEN_CMD:
        raise ValueError(f"Synchronet keeps {LEN_CMD} characters of a command line; {command!r} has {len(command)}")
    section = f"prog:MAIN:{code}"
    xtrn.remove_section(section)
    for key, value in [("name", name), ("ars", ""), ("execution_ars", ""), ("type", kind),
                       ("settings", settings), ("event", 0), ("cost", 0),
                       ("cmd", command), ("clean_cmd", ""), ("startup_dir", door_dir), ("textra", 0),
                       ("max_time", 0), ("max_inactivity", 0)]:
        xtrn.set(section, key, value)


def door_settings(sbbsdir, door_dir, command, bad_command, variants):
    """The guide's online program; one that differs from it in naming a missing drop file; and the
    variants: (code, name, command, settings, drop-file type), the guide's other set-ups and the ones it
    advises against."""
    xtrn = Ini(os.path.join(sbbsdir, "ctrl", "xtrn.ini"))
    door_entry(xtrn, "SOUK", "The Souk", door_dir, command)
    door_entry(xtrn, "SOUKBAD", "The Souk (misconfigured)", door_dir, bad_command)
    for code, name, variant, settings, kind in variants:
        door_entry(xtrn, code, name, door_dir, variant, settings, kind)
    xtrn.save()


def pcboard_files(mkdrop, sbbsdir, door_dir, nodes=4):
    """What Synchronet does not write beside its PCBOARD.SYS, as the guide makes it: PCBOARD.DAT in each
    node's directory and one blank USERS file of 500 records."""
    users = os.path.join(door_dir, "USERS")
    for n in range(1, nodes + 1):
        subprocess.run([mkdrop, "--only", "dat", "--network", "--dir", os.path.join(sbbsdir, f"node{n}"),
                        "--users-path", users], check=True, capture_output=True, timeout=30)
    subprocess.run([mkdrop, "--only", "users", "--blank-users", "--record", "500", "--users-path", users],
                   check=True, capture_output=True, timeout=30)


def make_callers(sbbsdir):
    makeuser = os.path.join(sbbsdir, "exec", "makeuser")
    ctrl = os.path.join(sbbsdir, "ctrl")
    users = os.path.join(sbbsdir, "data", "user")
    shutil.rmtree(users, ignore_errors=True)  # the callers are made anew on each run
    os.makedirs(users)
    made = []
    # User 1 is the sysop, as on every Synchronet: the door greets user record 1 as the sysop.
    for alias, real, level in [("SYSOP", "SAM SYSOP", "90")] + [(a, r, "50") for a, r in CALLERS]:
        r = subprocess.run([makeuser, ctrl, alias, "-P", PASSWORD, "-R", real, "-S", level, "-H", alias.split()[-1],
                            "-G", "F", "-B", "01/01/80", "-T", "207-555-0142", "-N", "buyer@example.com",
                            "-A", "12 Elm Street", "-L", "Springfield, ME", "-Z", "04000"],
                           capture_output=True, text=True, timeout=30)
        made.append(f"{alias}: {(r.stdout + r.stderr).strip().splitlines()[-1:]}")
    return made


def install_door(door_src_shop, door_dir, nodes, sbbsdir):
    """The shop in the door's directory and its configuration file."""
    if os.path.exists(door_dir):
        shutil.rmtree(door_dir)
    shutil.copytree(door_src_shop, door_dir)
    # A catalogue of 200 KB: every byte value, runs of 0xFF (the telnet escape) and CR NUL included.
    rng = random.Random(33)
    catalogue = bytes(rng.randrange(256) for _ in range(200000)) + b"\xff" * 64 + b"\r\x00" * 8 + b"END"
    with open(os.path.join(door_dir, "CAT.ZIP"), "wb") as f:
        f.write(catalogue)
    lines = ["DOOR32.SYS", "Souk Interop BBS", "Sam", "Sysop", "3", "Harbour", "12 Quay Street",
             "Portsmouth, NH 03801"]
    with open(os.path.join(door_dir, "SOUK.CFG"), "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    bad = list(lines)
    bad[0] = os.path.join(sbbsdir, "nowhere", "DOOR32.SYS")
    with open(os.path.join(door_dir, "BAD.CFG"), "w", newline="") as f:
        f.write("\r\n".join(bad) + "\r\n")


def seal_cards(souk_orders, door_dir):
    """A key pair made away from the door (the guide's "Sealing the card numbers"), the public half in the
    door's directory; returns the secret key's path."""
    keys = tempfile.mkdtemp(prefix="souk-keys-")
    secret = os.path.join(keys, "souk-orders.key")
    public = os.path.join(keys, "pub")
    os.mkdir(public)
    subprocess.run([souk_orders, "keygen", "--secret", secret, public], check=True, capture_output=True, timeout=30)
    shutil.copy(os.path.join(public, "ORDERS.PUB"), os.path.join(door_dir, "ORDERS.PUB"))
    return secret
