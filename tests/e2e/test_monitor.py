#!/usr/bin/env python3
"""A headless door watched and steered through kestrel-monitor.

The Souk runs with its caller on a pty and no terminal of its own; the
monitor attaches late under tmux, shows the caller's screen and the status
lines, passes F4 (the page bell) to the door and detaches. The caller must
see nothing of it, and the door must go on answering.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty

NODE = 3
PROMPT = "Are you ready to go shopping"
WELCOME_ROWS = ["Bazaar row %02d, a plain line of the welcome file" % n for n in range(1, 13)]


class Caller:
    """The far end of the door's line: a pty master read in the background."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.lock = threading.Lock()
        self.data = b""
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def received(self):
        with self.lock:
            return self.data

    def type(self, text):
        os.write(self.master, text.encode("ascii"))

    def wait_for(self, text, since=0, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            if text.encode("ascii") in self.received()[since:]:
                return True
            time.sleep(0.05)
        return False


class Tmux:
    """A private tmux server running one command in an 80 x 27 window."""

    def __init__(self, work, command, env):
        self.sock = os.path.join(work, "tmux.sock")
        conf = os.path.join(work, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g remain-on-exit on\n")
        self.env = env
        self._run("-f", conf, "new-session", "-d", "-x", "80", "-y", "27", command)

    def _run(self, *words):
        return subprocess.run(["tmux", "-S", self.sock] + list(words), env=self.env,
                              capture_output=True, text=True, check=True).stdout

    def rows(self):
        return self._run("capture-pane", "-p").split("\n")

    def history(self):
        return self._run("capture-pane", "-p", "-S", "-", "-E", "-").split("\n")

    def send_hex(self, *codes):
        self._run("send-keys", "-H", *codes)

    def wait_for(self, predicate, timeout=15):
        end = time.time() + timeout
        rows = []
        while time.time() < end:
            rows = self.rows()
            if predicate(rows):
                return rows
            time.sleep(0.1)
        return None

    def close(self):
        subprocess.run(["tmux", "-S", self.sock, "kill-server"], env=self.env, capture_output=True)


def row(rows, n):
    return rows[n - 1] if len(rows) >= n else ""


def fail(text, tmux=None):
    print("FAIL:", text)
    if tmux:
        try:
            print("\n".join(tmux.rows()))
        except subprocess.CalledProcessError:
            pass
    return 1


def run(bindir, work):
    mon_dir = os.path.join(work, "monitors")
    os.mkdir(mon_dir)
    pcb = os.path.join(work, "pcb")
    os.mkdir(pcb)
    subprocess.run([os.path.join(bindir, "kestrel-mkdrop"), "--dir", pcb, "--name", "JANE CALLER",
                    "--node", str(NODE)], check=True, capture_output=True)
    with open(os.path.join(work, "DOOR.CFG"), "w", newline="") as f:
        f.write("\r\n".join([os.path.join(pcb, "PCBOARD.SYS"), "Test BBS", "Sam", "Sysop",
                             "1", "Kestrel", "1 Main St", "Town"]) + "\r\n")
    # A page of plain lines after a clear: the lines a late monitor must see.
    welcome = "\r\n".join(["\x1b[2JWelcome to the souk!"] + WELCOME_ROWS)
    for name, text in (("WELCOME", welcome), ("GOODBYE", "Come back soon!")):
        with open(os.path.join(work, name), "w", newline="") as f:
            f.write(text + "\r\n")

    caller = Caller()
    env = dict(os.environ, KESTREL="PCBOARD", KESTREL_COM1="fd:%d" % caller.slave,
               KESTREL_MONITOR_DIR=mon_dir)
    env.pop("TMUX", None)
    door = subprocess.Popen([os.path.join(bindir, "souk"), "DOOR.CFG"], cwd=work, env=env,
                            stdin=subprocess.DEVNULL, stdout=open(os.path.join(work, "door.out"), "wb"),
                            stderr=open(os.path.join(work, "door.err"), "wb"), pass_fds=[caller.slave])
    os.close(caller.slave)
    tmux = None
    try:
        if not caller.wait_for(PROMPT):
            return fail("the caller never saw the first question")
        sock = os.path.join(mon_dir, ".kestrel-THE-SOUK-node%d.sock" % NODE)
        if not os.path.exists(sock):
            return fail("no socket %s: %s" % (sock, os.listdir(mon_dir)))
        if os.stat(sock).st_mode & 0o777 != 0o600:
            return fail("socket mode %o" % (os.stat(sock).st_mode & 0o777))

        listing = subprocess.run([os.path.join(bindir, "kestrel-monitor"), "--list", "--dir", mon_dir],
                                 capture_output=True, text=True, check=True).stdout
        if not any(l.split()[:3] == [str(NODE), "THE-SOUK", "running"] for l in listing.splitlines()[1:]):
            return fail("--list shows:\n" + listing)

        time.sleep(0.3)
        before = len(caller.received())
        monitor = "%s %d; echo MONITOR-EXIT=$?" % (os.path.join(bindir, "kestrel-monitor"), NODE)
        tmux = Tmux(work, monitor, env)

        # A late monitor sees the whole screen, with the status lines; the
        # caller's terminal comes as a message of its own, maybe a moment later.
        rows = tmux.wait_for(lambda r: any(PROMPT in x for x in r[:23]) and "Jane Caller" in row(r, 24)
                             and "(Home)=Help" in row(r, 25) and "caller: " in row(r, 26))
        if not rows:
            return fail("the monitor never showed the door's screen", tmux)
        shown = [x.rstrip() for x in rows[:23]]
        if not all(text in shown for text in WELCOME_ROWS):
            return fail("the monitor missed lines of the welcome file", tmux)
        if "Ctrl-] detaches" not in row(rows, 26):
            return fail("no detach hint on row 26", tmux)
        # The caller's pty answers no questions: a CP437 caller of unknown size.
        if "caller: CP437, size unknown" not in row(rows, 26):
            return fail("row 26 does not show the caller's terminal", tmux)
        if "(B)" in row(rows, 25):
            return fail("the page bell is on before F4", tmux)

        tmux.send_hex("1b", "4f", "53")  # F4 as xterm sends it: ESC O S
        if not tmux.wait_for(lambda r: "(B)" in row(r, 25)):
            return fail("F4 from the monitor did not show (B) on status line 25", tmux)

        tmux.send_hex("1d")  # Ctrl-]
        if not tmux.wait_for(lambda r: any("MONITOR-EXIT=" in x for x in r)):
            return fail("the monitor did not detach", tmux)
        # The farewell may have scrolled into the pane's history.
        text = "\n".join(tmux.history())
        if "MONITOR-EXIT=0" not in text or "the door goes on" not in text:
            return fail("detach did not end cleanly", tmux)
        if door.poll() is not None:
            return fail("the door ended with the monitor")

        time.sleep(0.3)
        seen = caller.received()[before:]
        if seen:
            return fail("the caller received bytes during the monitor session: %r" % seen)

        # The door still answers the caller.
        mark = len(caller.received())
        caller.type("N\r")
        if not caller.wait_for("Come back soon!", since=mark) or not caller.wait_for("Press", since=mark):
            return fail("the door did not answer the caller after the monitor left")
        caller.type("\r")
        try:
            door.wait(timeout=20)
        except subprocess.TimeoutExpired:
            return fail("the door did not end; the caller has %r" % caller.received()[mark:][-400:])
        if os.path.exists(sock):
            return fail("the socket outlived the door")
        return 0
    finally:
        if tmux:
            tmux.close()
        if door.poll() is None:
            door.kill()
            door.wait()
        os.close(caller.master)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--src", required=True)
    a = ap.parse_args()
    if not shutil.which("tmux"):
        print("FAIL: tmux is needed")
        return 1
    work = tempfile.mkdtemp(prefix="kestrel-monitor-e2e-")
    try:
        status = run(os.path.abspath(a.bin), work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if status == 0:
        print("ok")
    return status


if __name__ == "__main__":
    sys.exit(main())
