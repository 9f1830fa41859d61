"""An ENiGMA½ built by build.sh, set up for the interop run and started on
loopback.

setup() lays a fresh configuration over the built tree: the menus that
`oputil.js config new` makes, with the door's menu entry taken word for word
from the ENiGMA½ section of docs/sysop-guide.md (its paths put to this run's
door directory and souk binary), a telnet server on 127.0.0.1 and nothing
else listening, every timed event off, and two accounts (the first is the
sysop). Enigma runs the BBS as a child process.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import time

BOARD = "Souk Interop"
GUIDE_DOOR_DIR = "/bbs/doors/souk"
GUIDE_SOUK = "/usr/local/bin/souk"
MENU_FILES = ["message_base", "private_mail", "login", "new_user", "doors", "file_base", "activitypub"]
USERS = [("sysop", "sysop-pass-1", "Sam Sysop"), ("jane", "jane-pass-1", "Jane Buyer"),
         ("omar", "omar-pass-1", "Omar Trader")]
SECTION = "### ENiGMA½"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def guide_entries(guide_path):
    """The ENiGMA½ section's menu blocks, in order: the door's menu entry
    (the block that names `module: abracadabra`) and the doors-menu item."""
    with open(guide_path, encoding="utf-8") as f:
        text = f.read()
    start = text.index(SECTION)
    end = text.find("\n### ", start + len(SECTION))
    section = text[start:end if end >= 0 else len(text)]
    blocks = re.findall(r"```[a-z]*\n(.*?)```", section, re.S)
    entry = next(b for b in blocks if "module: abracadabra" in b)
    item = next(b for b in blocks if "@menu:" in b)
    return entry, item


def insert_after(text, marker, addition):
    at = text.index(marker) + len(marker)
    return text[:at] + addition + text[at:]


class Enigma:
    def __init__(self, bbs_dir, door_dir, souk, guide):
        self.dir = os.path.realpath(bbs_dir)
        self.door_dir = door_dir
        self.souk = souk
        self.guide = guide
        self.config_dir = os.path.join(self.dir, "config")
        self.port = free_port()
        self.proc = None
        self.log_path = os.path.join(self.dir, "logs", "enigma-bbs.log")

    def setup(self, extra_entries=True):
        for sub in ("db", "drop", "logs", "config/menus"):  # a fresh BBS each run
            shutil.rmtree(os.path.join(self.dir, sub), ignore_errors=True)
        os.makedirs(os.path.join(self.config_dir, "menus"))
        os.makedirs(os.path.join(self.dir, "logs"))
        os.makedirs(os.path.join(self.dir, "db"))
        entry, item = guide_entries(self.guide)
        entry = entry.replace(GUIDE_DOOR_DIR, self.door_dir).replace(GUIDE_SOUK, self.souk)
        self.entry = entry
        menus = []
        templates = os.path.join(self.dir, "misc", "menu_templates")
        for name in MENU_FILES:
            with open(os.path.join(templates, name + ".in.hjson"), encoding="utf-8") as f:
                text = f.read()
            if name == "doors":
                items = item
                entries = entry
                if extra_entries:
                    # The same entry with a drop file that is not there: a start-up refusal.
                    entries += "\n" + entry.replace("doorSouk:", "doorSoukRefused:").replace(
                        "{dropFilePath}", "{dropFilePath}.gone")
                    items += "\n" + item.replace("doorSouk", "doorSoukRefused").replace('"SOUK"', '"NOSOUK"')
                    # The same entry on stdio, which the guide advises against.
                    entries += "\n" + entry.replace("doorSouk:", "doorSoukStdio:").replace(
                        '"tcp:127.0.0.1:{srvPort}"', '"stdio"').replace("io: socket", "io: stdio")
                    items += "\n" + item.replace("doorSouk", "doorSoukStdio").replace('"SOUK"', '"STDIOSOUK"')
                text = insert_after(text, "submit: [\n", items + "\n")
                text = insert_after(text, "menus: {\n", entries + "\n")
            out = f"interop-{name}.hjson"
            menus.append(out)
            with open(os.path.join(self.config_dir, "menus", out), "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(templates, "main.in.hjson"), encoding="utf-8") as f:
            main = f.read().replace("%INCLUDE_FILES%", "\n\t\t".join(menus))
        main_path = os.path.join(self.config_dir, "menus", "interop-main.hjson")
        with open(main_path, "w", encoding="utf-8") as f:
            f.write(main)
        with open(os.path.join(self.config_dir, "config.hjson"), "w", encoding="utf-8") as f:
            json.dump(self.config(main_path), f, indent=4)
        args = []
        for user in USERS:
            args += list(user)
        subprocess.run(["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "mkuser.js"),
                        self.config_dir] + args, cwd=self.dir, check=True, timeout=120,
                       stdout=subprocess.DEVNULL)

    def default_events(self):
        out = subprocess.run(["node", "-e", "const d=require('./core/config_default.js')();"
                              "console.log(JSON.stringify(Object.keys(d.eventScheduler.events)))"],
                             cwd=self.dir, check=True, capture_output=True, text=True, timeout=60)
        return json.loads(out.stdout)

    def config(self, main_path):
        # A blank schedule makes an event invalid: ENiGMA½ then never runs it.
        events = {name: {"schedule": ""} for name in self.default_events()}
        return {
            "general": {"boardName": BOARD, "menuFile": main_path, "closedSystem": True},
            "theme": {"default": "luciano_blocktronics", "preLogin": "luciano_blocktronics"},
            "loginServers": {
                "telnet": {"port": self.port, "address": "127.0.0.1", "enabled": True},
                "ssh": {"enabled": False},
                "webSocket": {"ws": {"enabled": False}, "wss": {"enabled": False}},
            },
            "contentServers": {
                "web": {"http": {"enabled": False}, "https": {"enabled": False}},
                "gopher": {"enabled": False},
                "nntp": {"nntp": {"enabled": False}, "nntps": {"enabled": False}},
            },
            "chatServers": {"mrc": {"enabled": False}},
            "eventScheduler": {"events": events},
            "logging": {"rotatingFile": {"level": "debug"}},
            "messageConferences": {"local": {"name": "Local", "desc": "Local Areas", "sort": 1, "default": True,
                                             "areas": {"general": {"name": "General", "desc": "General",
                                                                   "sort": 1, "default": True}}}},
        }

    def start(self, timeout=60):
        self.out = open(os.path.join(self.dir, "logs", "stdout.log"), "ab")
        self.proc = subprocess.Popen(["node", "main.js", "--config", self.config_dir + "/"], cwd=self.dir,
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.out,
                                     start_new_session=True)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"ENiGMA½ ended with status {self.proc.returncode}; see logs/stdout.log")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.2)
        raise RuntimeError("ENiGMA½'s telnet server did not come up")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def log_records(self):
        """ENiGMA½'s log, one JSON record a line."""
        records = []
        try:
            with open(self.log_path, encoding="utf-8") as f:
                for line in f:
                    try:
                        records.append(json.loads(line))
                    except ValueError:
                        pass
        except FileNotFoundError:
            pass
        return records

    def listeners(self):
        """The TCP ports the BBS's process listens on, with their addresses."""
        out = subprocess.run(["ss", "-Hltnp"], capture_output=True, text=True, timeout=10).stdout
        mine = f"pid={self.proc.pid},"
        return [line.split()[3] for line in out.splitlines() if mine in line]
