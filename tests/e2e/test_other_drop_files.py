#!/usr/bin/env python3
"""The real souk and guess-door started from DOOR.SYS, DORINFO1.DEF and
DOOR32.SYS, the sysop guide's set-ups for today's BBSes, and start-ups that
must be refused.

Drop files come from kestrel-mkdrop. The caller is on a pty (DOOR.SYS,
DORINFO1.DEF) or a socket pair (DOOR32.SYS) handed over as KESTREL_COM1=fd:N,
on standard input and output, on a telnet socket named by DOOR32.SYS or
telnet:fd:N, or on a port the door connects back to. Each shopping run places
one order; each game run wins one game. Refused start-ups must tell the
caller one plain line, and tell the sysop what to fix in plain text on
standard error.

    python3 tests/e2e/test_other_drop_files.py --bin <build>/bin --src <repo>
"""
import argparse
import os
import re
import resource
import socket
import subprocess
import sys
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop  # noqa: E402
from caller import TIMEOUT, Caller, Failed  # noqa: E402
from soukshop import CRLF, ORDER_SCRIPT, run_script  # noqa: E402
from test_guess_door import win_one_game  # noqa: E402

REFUSAL = "\r\nThe Souk is not available now. The sysop has been told.\r\n"
ERR_LINE = re.compile(r"^The Souk KESTRL33 Sub Error +\d+ At Line +\d+ ON \d\d-\d\d-\d{4} AT \d\d:\d\d\r\n$")


def mkdrop(bin_dir, *args):
    os.makedirs(args[args.index("--dir") + 1], exist_ok=True)
    subprocess.run([os.path.join(bin_dir, "kestrel-mkdrop"), *args], check=True, capture_output=True,
                   timeout=TIMEOUT)


def write_cfg(path, first_line, door_lines):
    soukshop.write(path, CRLF.join([first_line, "Test BBS", "SAM", "SYSOP", *door_lines]) + CRLF)


class Run(Caller):
    """A door program started as a BBS starts it, its caller on a pty or a socket pair."""

    def __init__(self, program, cwd, args, env, line="pty", prepare=None, typed_ahead=b""):
        """line: "pty", "stdio" (the pty as standard input and output), "socket"
        (a socket pair) or "tcp" (the door connects back to a listener whose
        port replaces {port}); prepare(fd) runs before the start with the
        door's descriptor of the line; typed_ahead waits on the line when the
        door starts."""
        listener = None
        if line in ("pty", "stdio"):
            master, door_end = os.openpty()
            tty.setraw(master)
            tty.setraw(door_end)
            if typed_ahead:
                os.write(master, typed_ahead)
        elif line == "socket":
            ours, theirs = socket.socketpair()
            master, door_end = os.dup(ours.fileno()), os.dup(theirs.fileno())
            ours.close()
            theirs.close()
        else:
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            master = door_end = -1
        if prepare:
            prepare(door_end)
        environment = {k: v for k, v in os.environ.items() if not k.startswith("KESTREL")}
        port = str(listener.getsockname()[1]) if listener else ""
        def fill(text):
            return text.replace("{fd}", str(door_end)).replace("{port}", port)

        environment.update({k: fill(v) for k, v in env.items()})
        args = [fill(a) for a in args]
        self.log_path = os.path.join(cwd, "door.log")
        # On stdio the caller is the door's standard input and output, as a
        # BBS hands over a pty.
        stdio = line == "stdio"
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([program, *args], cwd=cwd, env=environment,
                                         stdin=door_end if stdio else subprocess.DEVNULL,
                                         stdout=door_end if stdio else log, stderr=log,
                                         pass_fds=() if stdio or door_end < 0 else (door_end,),
                                         start_new_session=True)
        if listener:
            listener.settimeout(TIMEOUT)
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                raise Failed("the door did not connect back")
            finally:
                listener.close()
            master = os.dup(conn.fileno())
            conn.close()
        else:
            os.close(door_end)
        Caller.__init__(self, master)

    def finish(self, timeout=TIMEOUT):
        """The exit status once the door ends; everything it sent is read."""
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failed("the door did not end")
        while self.read(0.2):
            pass
        return status

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.fd)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


def shop_once(bin_dir, shop, cfg, env, line, node, name, bbs="the BBS", command=None, prepare=None, telnet=False,
              cwd=None):
    """souk (or command) places ORDER_SCRIPT's order and leaves; checks the log record and the farewell."""
    # A start script is started from elsewhere and finds the shop itself.
    door = Run(command[0], cwd or os.path.dirname(shop), command[1:], env, line, prepare) if command else \
        Run(os.path.join(bin_dir, "souk"), shop, [cfg], env, line, prepare)
    drop_before = {p: open(p, "rb").read() for p in drop_files(shop)}
    try:
        door.expect(f"Hello, {name.split()[0]}")
        run_script(door, ORDER_SCRIPT)
        door.expect(f"Returning to Test BBS.  Please wait while {bbs} reloads . . .")
        status = door.finish()
    finally:
        door.close()
    if status != 0:
        raise Failed(f"souk ended with status {status}:\n{door.log()}")
    # A telnet line opens with the door's offers: IAC WILL ECHO, IAC WILL SGA.
    if telnet != door.raw.startswith(b"\xff\xfb"):
        raise Failed("the line " + ("did not speak" if telnet else "spoke") + " telnet")
    records = soukshop.order_records(shop, node)
    if len(records) != 1 or records[0][0] != name:
        raise Failed(f"ORDER{node}.LOG should hold one order by {name!r}: {records}")
    for path, content in drop_before.items():
        if open(path, "rb").read() != content:
            raise Failed(f"{path} was written")
    for left in ("THE-SOUK.NET", "KESTREL.ERR", "ENDMON"):
        if os.path.exists(os.path.join(shop, left)):
            raise Failed(f"{left} was left behind")


def drop_files(shop):
    return [os.path.join(d, f) for d, _, files in os.walk(shop) for f in files
            if f.upper() in ("DOOR.SYS", "DOOR32.SYS") or f.upper().startswith("DORINFO")]


def test_souk_door_sys(bin_dir, root):
    shop = os.path.join(root, "souk-doorsys")
    soukshop.make_shop(shop)
    mkdrop(bin_dir, "--only", "doorsys", "--dir", os.path.join(shop, "bbs2"), "--node", "2", "--name",
           "Jane Buyer", "--minutes", "30")
    write_cfg(os.path.join(shop, "NODE2.CFG"), os.path.join(shop, "bbs2", "DOOR.SYS"),
              ["1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"])
    shop_once(bin_dir, shop, "NODE2.CFG", {"KESTREL": "doorsys", "KESTREL_COM1": "fd:{fd}"}, "pty", 2,
              "JANE BUYER")
    return "one order on node 2 by JANE BUYER, DOOR.SYS untouched"


def test_souk_dorinfo(bin_dir, root):
    shop = os.path.join(root, "souk-dorinfo")
    soukshop.make_shop(shop)
    mkdrop(bin_dir, "--only", "dorinfo", "--dir", os.path.join(shop, "node1"), "--node", "1", "--name",
           "JANE BUYER", "--graphics", "N")
    # KESTREL_DROPFILE wins over the configuration's line 1.
    write_cfg(os.path.join(shop, "SOUK.CFG"), "/nowhere/DORINFO9.DEF",
              ["1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"])
    env = {"KESTREL": "DORINFO", "KESTREL_COM1": "fd:{fd}",
           "KESTREL_DROPFILE": os.path.join(shop, "node1", "dorinfo1.def")}
    shop_once(bin_dir, shop, "SOUK.CFG", env, "pty", 1, "JANE BUYER")
    return "one order on node 1 from KESTREL_DROPFILE's dorinfo1.def (found as DORINFO1.DEF)"


def test_souk_door32(bin_dir, root):
    shop = os.path.join(root, "souk-door32")
    soukshop.make_shop(shop)
    # Line 2 names socket 5; KESTREL_COM1 says where the caller really is.
    mkdrop(bin_dir, "--only", "door32", "--dir", shop, "--node", "3", "--name", "JANE BUYER", "--socket", "5",
           "--bbs-id", "Mystic BBS v1.12")
    write_cfg(os.path.join(shop, "SOUK.CFG"), os.path.join(shop, "DOOR32.SYS"),
              ["1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"])
    shop_once(bin_dir, shop, "SOUK.CFG", {"KESTREL": "DOOR32", "KESTREL_COM1": "fd:{fd}"}, "socket", 3,
              "JANE BUYER", bbs="Mystic")
    return "one order on node 3 over a socket pair (comm type 2, KESTREL_COM1 overriding line 2)"


def test_options_and_whole_paths(bin_dir, root):
    """A BBS command line with no environment: options before or after the configuration named by its path."""
    shop = os.path.join(root, "souk-options")
    soukshop.make_shop(shop)
    souk = os.path.join(bin_dir, "souk")
    mkdrop(bin_dir, "--only", "doorsys", "--dir", os.path.join(shop, "node2"), "--node", "2", "--name",
           "JANE BUYER")
    cfg = os.path.join(shop, "cfg", "NODE2.CFG")
    os.makedirs(os.path.dirname(cfg))
    write_cfg(cfg, os.path.join(shop, "node2", "DOOR.SYS"), ["1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"])
    # Options after the path and a switch; --node wins over the drop file's node 2.
    shop_once(bin_dir, shop, None, {}, "pty", 5, "JANE BUYER", cwd=shop,
              command=[souk, cfg, "/X", "--kind", "doorsys", "--line", "fd:{fd}", "--node", "5"])
    mkdrop(bin_dir, "--only", "door32", "--dir", os.path.join(shop, "node3"), "--node", "3", "--name", "JANE BUYER",
           "--socket", "9", "--bbs-id", "Mystic BBS v1.12")
    # Options first, in both spellings; --dropfile wins over line 1 and --line over KESTREL_COM1.
    shop_once(bin_dir, shop, None, {"KESTREL_COM1": "/nowhere"}, "socket", 3, "JANE BUYER", bbs="Mystic", cwd=shop,
              command=[souk, "--kind=DOOR32", "--dropfile", os.path.join(shop, "node3", "DOOR32.SYS"),
                       "--line=fd:{fd}", "--", cfg])
    return "souk PATH/NODE2.CFG /X --kind doorsys --line fd:N --node 5 and souk --kind=DOOR32 ... -- PATH: an order each"


def guide_script(path, env_line, souk):
    """The sysop guide's start script for BBSes without a start-up directory."""
    soukshop.write(path, "#!/bin/sh\n" f"cd {os.path.dirname(path)} || exit 3\n"
                   f"exec env {env_line} KESTREL_DROPFILE=\"$1\" {souk} SOUK.CFG\n")
    os.chmod(path, 0o755)


def test_guide_script_on_stdio(bin_dir, root):
    """The guide's WWIV set-up: a start script, DORINFO1.DEF in a temporary directory, the caller on stdio."""
    shop = os.path.join(root, "souk-script")
    soukshop.make_shop(shop)
    temp = os.path.join(root, "wwiv-temp")
    mkdrop(bin_dir, "--only", "dorinfo", "--dir", temp, "--node", "1", "--name", "JANE BUYER")
    write_cfg(os.path.join(shop, "SOUK.CFG"), "unused", ["1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"])
    script = os.path.join(shop, "run-souk")
    guide_script(script, "KESTREL=DORINFO KESTREL_COM1=stdio", os.path.join(bin_dir, "souk"))
    shop_once(bin_dir, shop, None, {}, "stdio", 1, "JANE BUYER",
              command=[script, os.path.join(temp, "DORINFO1.DEF")])
    return "run-souk <temp>/DORINFO1.DEF with the caller on standard input and output: one order on node 1"


def synchronet_node(bin_dir, root, name):
    """A shop whose NODE1.CFG names node1/door32.sys."""
    shop = os.path.join(root, name)
    soukshop.make_shop(shop)
    write_cfg(os.path.join(shop, "NODE1.CFG"), os.path.join(shop, "node1", "door32.sys"),
              ["1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"])
    return shop


def test_guide_synchronet(bin_dir, root):
    """Synchronet's Socket I/O as the guide sets it up: DOOR32.SYS and KESTREL_COM1=telnet:fd:%H."""
    shop = synchronet_node(bin_dir, root, "synchronet")

    def drop(fd):
        mkdrop(bin_dir, "--only", "door32", "--dir", os.path.join(shop, "node1"), "--socket", str(fd),
               "--name", "JANE BUYER", "--bbs-id", "Synchronet 3.20")
        os.rename(os.path.join(shop, "node1", "DOOR32.SYS"), os.path.join(shop, "node1", "door32.sys"))

    shop_once(bin_dir, shop, "NODE1.CFG", {"KESTREL": "DOOR32", "KESTREL_COM1": "telnet:fd:{fd}"}, "socket", 1,
              "JANE BUYER", bbs="Synchronet", prepare=drop, telnet=True)
    return "env KESTREL=DOOR32 KESTREL_COM1=telnet:fd:%H souk NODE%#.CFG: one order over the telnet layer"


def test_guide_mystic(bin_dir, root):
    """Mystic and Talisman as the guide sets them up: the start script, the socket from DOOR32.SYS line 2."""
    shop = synchronet_node(bin_dir, root, "mystic")
    write_cfg(os.path.join(shop, "SOUK.CFG"), "unused", ["1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"])
    script = os.path.join(shop, "run-souk")
    guide_script(script, "KESTREL=DOOR32", os.path.join(bin_dir, "souk"))
    temp = os.path.join(root, "mystic-node1")

    def drop(fd):
        mkdrop(bin_dir, "--only", "door32", "--dir", temp, "--socket", str(fd), "--name", "JANE BUYER",
               "--bbs-id", "Mystic BBS v1.12")

    shop_once(bin_dir, shop, None, {}, "socket", 1, "JANE BUYER", bbs="Mystic",
              command=[script, os.path.join(temp, "door32.sys")], prepare=drop, telnet=True)
    return "run-souk <node>/door32.sys, comm type 2: one order over the socket of line 2, in telnet"


def test_guide_enigma(bin_dir, root):
    """ENiGMA½'s socket I/O as the guide sets it up: cmd /usr/bin/env, the door connecting back to {srvPort}."""
    shop = synchronet_node(bin_dir, root, "enigma")
    write_cfg(os.path.join(shop, "SOUK.CFG"), "unused", ["1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"])
    drop_dir = os.path.join(root, "enigma-node1")
    mkdrop(bin_dir, "--only", "door32", "--dir", drop_dir, "--socket", "3", "--name", "JANE BUYER",
           "--bbs-id", "ENiGMA 0.0.14")
    args = ["/usr/bin/env", "KESTREL=DOOR32", "KESTREL_DROPFILE=" + os.path.join(drop_dir, "DOOR32.SYS"),
            "KESTREL_COM1=tcp:127.0.0.1:{port}", os.path.join(bin_dir, "souk"), "SOUK.CFG"]
    shop_once(bin_dir, shop, None, {}, "tcp", 1, "JANE BUYER", bbs="ENiGMA", command=args, cwd=shop)
    return "env KESTREL=DOOR32 KESTREL_DROPFILE={dropFile} KESTREL_COM1=tcp:127.0.0.1:{srvPort} souk: one order"


def play_guess(bin_dir, work, env, line, under):
    """guess-door in work with GUESS.CFG: one game won, no high scores, no second game; the score."""
    door = Run(os.path.join(bin_dir, "guess-door"), work, ["GUESS.CFG"], env, line)
    try:
        door.expect("Welcome to Guess 1.0, Jane!")
        score = win_one_game(door)
        door.expect(f"Your score for this game is {score}.")
        door.expect("Do you want to see the high score list (Y/n)? ")
        door.send("n\r")
        door.expect("Play again (Y/N)? ")
        door.send("n")
        door.expect("Returning to Test BBS.")
        status = door.finish()
    finally:
        door.close()
    if status != 0:
        raise Failed(f"guess-door under {under} ended with status {status}:\n{door.log()}")
    return score


def test_guess(bin_dir, root):
    work = os.path.join(root, "guess")
    os.makedirs(work)
    runs = [("DOORSYS", ["--only", "doorsys", "--node", "5", "--graphics", "N"], "DOOR.SYS", "pty"),
            ("DORINFO", ["--only", "dorinfo", "--node", "6"], "DORINFO6.DEF", "pty"),
            ("DOOR32", ["--only", "door32", "--node", "7", "--com", "1"], "DOOR32.SYS", "socket")]
    scores = []
    for kind, args, name, line in runs:
        node_dir = os.path.join(work, kind)
        mkdrop(bin_dir, "--dir", node_dir, "--name", "JANE PLAYER", "--minutes", "30", *args)
        write_cfg(os.path.join(work, "GUESS.CFG"), os.path.join(node_dir, name), ["100", "7"])
        score = play_guess(bin_dir, work, {"KESTREL": kind, "KESTREL_COM1": "fd:{fd}"}, line, kind)
        scores.append(f"{kind} {score}")
    with open(os.path.join(work, "GUESS.BUL"), "rb") as f:
        bulletin = f.read().decode("cp437")
    if "Jane Player" not in bulletin:
        raise Failed("GUESS.BUL does not list the player")
    return "one game won under each: " + ", ".join(scores)


# Each of the three drop files on each kind of line a BBS of today hands over:
# (kind, kestrel-mkdrop options, its file, node, the BBS the farewell names).
DROP_KINDS = [("DOORSYS", ["--only", "doorsys", "--node", "2"], "DOOR.SYS", 2, "the BBS"),
              ("DORINFO", ["--only", "dorinfo", "--node", "4"], "DORINFO4.DEF", 4, "the BBS"),
              ("DOOR32", ["--only", "door32", "--node", "3", "--socket", "9", "--bbs-id", "Mystic BBS v1.12"],
               "DOOR32.SYS", 3, "Mystic")]
# (name, Run's line, KESTREL_COM1, whether the line speaks telnet)
LINE_KINDS = [("a pty", "pty", "fd:{fd}", False),
              ("a raw telnet socket", "socket", "telnet:fd:{fd}", True),
              ("a connect-back TCP line", "tcp", "tcp:127.0.0.1:{port}", False)]


def test_every_file_on_every_line(bin_dir, root):
    """souk places an order and guess-door wins a game under each drop file on each kind of line."""
    done = []
    for kind, options, name, node, bbs in DROP_KINDS:
        for line_name, line, com1, telnet in LINE_KINDS:
            work = os.path.join(root, f"matrix-{kind}-{line}")
            shop = os.path.join(work, "shop")
            soukshop.make_shop(shop)
            mkdrop(bin_dir, "--dir", os.path.join(work, "bbs"), "--name", "JANE BUYER", "--minutes", "30", *options)
            drop = os.path.join(work, "bbs", name)
            env = {"KESTREL": kind, "KESTREL_COM1": com1}
            write_cfg(os.path.join(shop, "SOUK.CFG"), drop, ["1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"])
            try:
                shop_once(bin_dir, shop, "SOUK.CFG", env, line, node, "JANE BUYER", bbs=bbs, telnet=telnet)
            except Failed as e:
                raise Failed(f"souk under {name} on {line_name}: {e}")
            write_cfg(os.path.join(work, "GUESS.CFG"), drop, ["100", "7"])
            play_guess(bin_dir, work, env, line, f"{name} on {line_name}")
        done.append(name)
    return f"{', '.join(done)}: an order and a game on a pty, a raw telnet socket and a connect-back TCP line each"


def pcboard_node(bin_dir, shop, *extra):
    mkdrop(bin_dir, "--dir", os.path.join(shop, "pcb"), "--name", "JANE BUYER", *extra)
    write_cfg(os.path.join(shop, "SOUK.CFG"), os.path.join(shop, "pcb", "PCBOARD.SYS"),
              ["1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"])


def short_users(bin_dir, shop):
    pcboard_node(bin_dir, shop, "--record", "3")
    with open(os.path.join(shop, "pcb", "USERS"), "r+b") as f:
        f.truncate(400)


def short_door32(bin_dir, shop):
    write_cfg(os.path.join(shop, "SOUK.CFG"), os.path.join(shop, "DOOR32.SYS"), ["1"])
    soukshop.write(os.path.join(shop, "DOOR32.SYS"), CRLF.join(["1", "1", "38400", "X", "2", "JANE", "JANE", "10"]))


def door32_handle(handle):
    def setup(bin_dir, shop):
        write_cfg(os.path.join(shop, "SOUK.CFG"), os.path.join(shop, "DOOR32.SYS"), ["1"])
        soukshop.write(os.path.join(shop, "DOOR32.SYS"),
                       CRLF.join(["2", handle, "38400", "Mystic BBS v1.12", "2", "JANE", "JANE", "10", "30", "1", "1"]))
    return setup


PCB = {"KESTREL": "PCBOARD", "KESTREL_COM1": "fd:{fd}"}
LINE_FORMS = "(a device, stdio, fd:N, tcp:HOST:PORT; telnet: in front of the last three). See DOCS"

# name, set-up (bin, shop), environment, command line, exit status, what the
# caller gets, lines on standard error ({shop} is the door's directory). A
# refusal (status 3) logs its first line; a failure (status 1) logs its code.
REFUSALS = [
    ("no KESTREL", pcboard_node, {"KESTREL_COM1": "fd:{fd}"}, ["SOUK.CFG"], 3, REFUSAL,
     ["Environment variable: KESTREL, missing. See DOCS",
      "The kinds served: PCB or PCBOARD, DOOR32, DOORSYS, DORINFO, BBSDEV (--kind or KESTREL)."]),
    ("a kind not served, by option", pcboard_node, {"KESTREL": "PCBOARD"}, ["--kind", "wildcat", "--line", "fd:{fd}",
                                                                          "SOUK.CFG"], 3, REFUSAL,
     ["--kind WILDCAT not supported. See DOCS",
      "The kinds served: PCB or PCBOARD, DOOR32, DOORSYS, DORINFO, BBSDEV (--kind or KESTREL)."]),
    ("a wrong configuration name", pcboard_node, PCB, ["NOSUCH.CFG"], 3, REFUSAL,
     ["File: NOSUCH.CFG, not found on disk"]),
    ("an unknown option", pcboard_node, PCB, ["SOUK.CFG", "--lines", "stdio"], 3, REFUSAL,
     ["Option: --lines, not known", "souk --help lists the options."]),
    ("a node that is no number", pcboard_node, PCB, ["SOUK.CFG", "--node", "2a"], 3, REFUSAL,
     ["Option: --node 2a, not a node number (0-32767)"]),
    ("a missing PCBOARD.DAT", lambda b, s: (pcboard_node(b, s), os.remove(os.path.join(s, "pcb", "PCBOARD.DAT"))),
     PCB, ["SOUK.CFG"], 3, REFUSAL, ["File: {shop}/pcb/PCBOARD.DAT, not found on disk"]),
    ("a short USERS file", short_users, PCB, ["SOUK.CFG"], 1, REFUSAL,
     ["DP17: Error in USERS file.", "USERS file: {shop}/pcb/USERS (PCBOARD.DAT item 29)"]),
    ("a DOOR32.SYS without the time left", short_door32, {"KESTREL": "DOOR32", "KESTREL_COM1": "fd:{fd}"},
     ["SOUK.CFG"], 3, REFUSAL,
     ["DOOR32.SYS line 9 (minutes left) is missing", "Drop file: {shop}/DOOR32.SYS (named by line 1 of SOUK.CFG)"]),
    ("a DOOR32.SYS handle that is not a socket", door32_handle("0"), {"KESTREL": "DOOR32"}, ["SOUK.CFG"], 3, "",
     ["DOOR32.SYS line 2 reads 0: that descriptor is not a socket, not a socket the BBS handed over.",
      "Set --line or KESTREL_COM1 to the caller's line " + LINE_FORMS]),
    ("ENiGMA's -1 without a line", door32_handle("-1"), {"KESTREL": "DOOR32"}, ["SOUK.CFG"], 3, "",
     ["DOOR32.SYS line 2 (COM port or socket) reads \"-1\", not understood",
      "The caller's line may be given with --line or KESTREL_COM1. See DOCS"]),
    ("a caller's line that does not open", lambda b, s: pcboard_node(b, s, "--com", "2"),
     dict(PCB, KESTREL_COM2="{shop}/no-such-port"), ["SOUK.CFG"], 3, "",
     ["The caller's line cannot be opened: {shop}/no-such-port: No such file or directory",
      "Caller's line: {shop}/no-such-port (from KESTREL_COM2)"]),
    ("a connect-back port nobody listens on", door32_handle("-1"), {"KESTREL": "DOOR32"},
     ["SOUK.CFG", "--line", "tcp:127.0.0.1:1"], 3, "",
     ["The caller's line cannot be opened: tcp:127.0.0.1:1: Connection refused"]),
    ("an unset KESTREL_COM2 and no serial port", lambda b, s: pcboard_node(b, s, "--com", "2"),
     {"KESTREL": "PCBOARD"}, ["SOUK.CFG"], 3, "",
     ["The caller's line is not set (--line or KESTREL_COM2), and /dev/ttyS1 is not a serial port.",
      "Set --line or KESTREL_COM2 to the caller's line " + LINE_FORMS]),
]
REFUSED_LINE = re.compile(r"^The Souk start-up refused: (.*) ON \d\d-\d\d-\d{4} AT \d\d:\d\d\r\n$")


def is_serial(name):
    try:
        with open(f"/sys/class/tty/{name}/type") as f:
            return int(f.read().strip() or 0) != 0
    except (OSError, ValueError):
        return os.path.exists(f"/sys/class/tty/{name}/device")


def test_refusals(bin_dir, root):
    """Each refusal ends with status 3, tells its reason once on standard error and once in KESTREL.ERR; a caller
    who got the notice ends it with a key."""
    told = []
    for name, setup, env, args, status_wanted, to_caller, to_sysop in REFUSALS:
        if "unset KESTREL_COM2" in name and is_serial("ttyS1"):
            told.append(f"{name}: skipped, /dev/ttyS1 is a serial port here")
            continue
        shop = os.path.join(root, "refusal-" + re.sub(r"\W+", "-", name))
        soukshop.make_shop(shop)
        setup(bin_dir, shop)
        env = {k: v.replace("{shop}", shop) for k, v in env.items()}
        door = Run(os.path.join(bin_dir, "souk"), shop, args, env, "pty")
        try:
            if to_caller:
                door.expect(to_caller.strip())
                keyed = time.monotonic()
                door.send("\r")
            status = door.finish()
            if to_caller and time.monotonic() - keyed > 2.0:
                raise Failed(f"{name}: the door did not end at the caller's key")
        finally:
            door.close()
        log = door.log()
        got = door.raw.decode("cp437")
        if status != status_wanted:
            raise Failed(f"{name}: status {status}, expected {status_wanted}:\n{log}")
        if got != to_caller:
            raise Failed(f"{name}: the caller got {got!r}, expected {to_caller!r}")
        if "\x1b" in log:
            raise Failed(f"{name}: standard error carries escape sequences: {log!r}")
        for line in to_sysop:
            line = line.replace("{shop}", shop)
            if log.splitlines().count(line) != 1:
                raise Failed(f"{name}: standard error does not tell {line!r} once:\n{log}")
        with open(os.path.join(shop, "KESTREL.ERR"), newline="") as f:
            logged = f.read()
        if status_wanted == 1:
            if not ERR_LINE.match(logged):
                raise Failed(f"{name}: KESTREL.ERR is not one line of the usual form: {logged!r}")
        else:
            m = REFUSED_LINE.match(logged)
            if not m or m.group(1) != to_sysop[0].replace("{shop}", shop):
                raise Failed(f"{name}: KESTREL.ERR does not give the reason in one line: {logged!r}")
        told.append(name)
    return "refused with the reason told once, the caller's key ending the notice: " + "; ".join(told)


def test_refusal_waits_for_a_key(bin_dir, root):
    """The notice stays on the caller's screen for 5 s when no key comes, and the wait sleeps."""
    shop = os.path.join(root, "refusal-wait")
    soukshop.make_shop(shop)
    pcboard_node(bin_dir, shop)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    door = Run(os.path.join(bin_dir, "souk"), shop, ["--kind", "GAP", "--line", "fd:{fd}", "SOUK.CFG"], {}, "pty")
    try:
        door.expect(REFUSAL.strip())
        seen = time.monotonic()
        status = door.finish()
        waited = time.monotonic() - seen
    finally:
        door.close()
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    if status != 3 or not 4.5 <= waited <= 7.0:
        raise Failed(f"status {status}, ended {waited:.1f} s after the notice, expected 3 after about 5 s")
    if cpu > 0.5:
        raise Failed(f"the door used {cpu:.2f} s of processor time waiting")
    return f"the notice stayed {waited:.1f} s without a key ({cpu:.2f} s of processor time), then status 3"


def test_enigma_minus_one(bin_dir, root):
    """ENiGMA½ writes -1 on DOOR32.SYS line 2; with --line naming its connect-back port the door starts."""
    shop = synchronet_node(bin_dir, root, "enigma-minus-one")
    write_cfg(os.path.join(shop, "SOUK.CFG"), "unused", ["1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"])
    drop_dir = os.path.join(root, "enigma-minus-one-node1")
    os.makedirs(drop_dir)
    soukshop.write(os.path.join(drop_dir, "door32.sys"),
                   CRLF.join(["2", "-1", "38400", "ENiGMA 0.5.0", "7", "JANE BUYER", "jane", "10", "30", "1", "1"]) + CRLF)
    args = [os.path.join(bin_dir, "souk"), "--kind", "DOOR32", "--dropfile", os.path.join(drop_dir, "door32.sys"),
            "--line", "tcp:127.0.0.1:{port}", "SOUK.CFG"]
    shop_once(bin_dir, shop, None, {}, "tcp", 1, "JANE BUYER", bbs="ENiGMA", command=args, cwd=shop)
    return "souk --kind DOOR32 --dropfile {dropFilePath} --line tcp:127.0.0.1:{srvPort}, line 2 -1: one order"


def test_door32_socket_by_bbs(bin_dir, root):
    """Without a line setting the socket of line 2 is raw from Synchronet (its passthru socket), telnet from Mystic."""
    done = []
    for bbs_id, short, telnet in (("Synchronet 3.22a-Linux", "Synchronet", False), ("Mystic BBS v1.12", "Mystic", True)):
        shop = synchronet_node(bin_dir, root, "by-bbs-" + short)

        def drop(fd, shop=shop, bbs_id=bbs_id):
            mkdrop(bin_dir, "--only", "door32", "--dir", os.path.join(shop, "node1"), "--socket", str(fd),
                   "--name", "JANE BUYER", "--bbs-id", bbs_id)

        shop_once(bin_dir, shop, None, {}, "socket", 1, "JANE BUYER", bbs=short, prepare=drop, telnet=telnet, cwd=shop,
                  command=[os.path.join(bin_dir, "souk"), "--kind", "DOOR32", "NODE1.CFG"])
        done.append(f"{short} {'telnet' if telnet else 'raw'}")
    return "one order each over line 2's socket: " + ", ".join(done)


def test_type_ahead_dropped(bin_dir, root):
    """The Enter that chose the door at the BBS's menu, already waiting on stdio, does not answer its first question."""
    shop = os.path.join(root, "type-ahead")
    soukshop.make_shop(shop)
    mkdrop(bin_dir, "--only", "dorinfo", "--dir", os.path.join(shop, "node1"), "--node", "1", "--name", "JANE BUYER")
    write_cfg(os.path.join(shop, "SOUK.CFG"), os.path.join(shop, "node1", "DORINFO1.DEF"),
              ["1", "Acme", "1 Bazaar Road", "Market Town, ST 12345"])
    door = Run(os.path.join(bin_dir, "souk"), shop, ["--kind", "DORINFO", "--line", "stdio", "SOUK.CFG"], {}, "stdio",
               typed_ahead=b"\r\n")
    try:
        first, answer = ORDER_SCRIPT[0]
        door.expect(first)
        # An empty answer would show the help: nothing may follow the question.
        while door.read(1.0):
            pass
        if door.text()[door.seen:].strip():
            raise Failed(f"the typed-ahead Enter answered {first!r}: {door.text()[door.seen:]!r}")
        door.send(answer)
        run_script(door, ORDER_SCRIPT[1:])
        door.expect("Returning to Test BBS.")
        status = door.finish()
    finally:
        door.close()
    if status != 0:
        raise Failed(f"souk ended with status {status}:\n{door.log()}")
    return "CR LF typed before the start dropped; the first question waited, then one order"


TESTS = [test_souk_door_sys, test_souk_dorinfo, test_souk_door32, test_options_and_whole_paths,
         test_guide_script_on_stdio, test_guide_synchronet,
         test_guide_mystic, test_guide_enigma, test_enigma_minus_one, test_door32_socket_by_bbs, test_type_ahead_dropped,
         test_guess, test_every_file_on_every_line, test_refusals, test_refusal_waits_for_a_key]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--src", required=True, help="the source tree")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    return soukshop.run_tests("other-drop-files", TESTS, bin_dir, lambda test, root: test(bin_dir, root),
                              programs=("souk", "guess-door", "kestrel-mkdrop"))


if __name__ == "__main__":
    sys.exit(main())
