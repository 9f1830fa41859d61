#!/usr/bin/env python3
"""The sysop's console on the terminals people have, seen through tmux.

The real souk runs on a scratch copy of the demo shop with its console in a
tmux pane:
- a terminal type this machine does not know: the console shows, the note
  is left on the terminal, and F5 draws its notices before the shell and
  gives the door's screen and prompt back after it;
- a 60 x 20 window: a warning on the top row and the console's bottom rows
  with the status lines, then the whole console once the window is made
  80 x 25;
- an 80 x 24 window: the status lines whole on its last two rows and no
  warning; a local caller's five-minute caution rings the terminal's bell;
- a terminal that cannot place the cursor: a clear message, no blank screen,
  and the keys typed there still reach the door; with standard error a file
  the message goes there, and the local screens do not;
- a remote caller who hangs up on a full screen, with a BBS name long enough
  that the carrier message runs past column 80: the status lines stay whole,
  also on the last screen left on the terminal;
- kestrel-monitor in a 60 x 20 window: the same warning.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop  # noqa: E402
from caller import Caller  # noqa: E402
from tmux_pane import Failed, Pane  # noqa: E402

TIMEOUT = 15.0
FIRST_QUESTION = "Are you ready to go shopping (Yes/No/Help)?"
LONG_BBS = "The Harbour Lights Bulletin Board System, Node Two"
CLOCK = re.compile(r"\b\d\d:\d\d\b")


class Door:
    """The demo shop copied to work, drop files for one caller, and the command
    that starts souk there."""

    def __init__(self, bin_dir, src, work, local=True, bbs="Console BBS", drop=()):
        self.bin_dir = bin_dir
        self.shop = os.path.join(work, "shop")
        shutil.copytree(os.path.join(src, "demo", "shop"), self.shop)
        pcb = os.path.join(work, "pcb")
        os.makedirs(pcb)
        args = ["--dir", pcb, "--name", "ADA LOCAL" if local else "JANE CALLER", "--node", "4", *drop]
        subprocess.run([os.path.join(bin_dir, "kestrel-mkdrop"), *args, *(["--local"] if local else [])],
                       check=True, capture_output=True, timeout=TIMEOUT)
        with open(os.path.join(self.shop, "THE-SOUK.CFG"), "w", newline="\r\n") as f:
            f.write("\n".join([os.path.join(pcb, "PCBOARD.SYS"), bbs, "Sam", "Sysop", "3", "Kestrel Bay",
                               "1 Quay Street", "Harbour Town, ST 12345"]) + "\n")
        self.status_file = os.path.join(work, "status")

    def command(self, env, stderr=None):
        settings = " ".join(f"{k}='{v}'" for k, v in env.items())
        souk = os.path.join(self.bin_dir, "souk")
        errors = f" 2>'{stderr}'" if stderr else ""
        return (f"cd '{self.shop}' && env {settings} KESTREL=PCBOARD KESTREL_MONITOR=off '{souk}' THE-SOUK.CFG{errors}; "
                f"echo $? > '{self.status_file}'; sleep 60")

    def status(self):
        end = time.time() + TIMEOUT
        while time.time() < end:
            if os.path.exists(self.status_file):
                text = open(self.status_file).read().strip()
                if text:
                    return int(text)
            time.sleep(0.05)
        raise Failed("the door did not end")


def without_clock(row):
    """A status line without its times, which move on with the minute."""
    return CLOCK.sub("hh:mm", row)


def check_status_lines(rows, at=24):
    """Status lines on rows at and at + 1 (1-based)."""
    if len(rows) <= at or "Ada Local" not in rows[at - 1] or "The Souk 3.05" not in rows[at - 1]:
        raise Failed(f"status line 24 is not on row {at}:\n" + "\n".join(rows))
    if "(Home)=Help" not in rows[at]:
        raise Failed(f"status line 25 is not on row {at + 1}:\n" + "\n".join(rows))


def status_lines_drawn(pane, *texts, what, at=24):
    """The rows once texts are shown and the status lines are drawn on rows at
    and at + 1: a loaded machine may show the screen between the two."""
    end = time.time() + TIMEOUT
    while True:
        rows = pane.wait_for(*texts, what=what)
        try:
            check_status_lines(rows, at)
            return rows
        except Failed:
            if time.time() > end:
                raise
        time.sleep(0.05)


def unknown_terminal_and_the_shell(bin_dir, src, work):
    door = Door(bin_dir, src, work)
    pane = Pane("kestrel-term", door.command({"TERM": "kestrel-unknown-terminal", "SHELL": "/bin/sh",
                                              "PS1": "sysop-shell$ "}))
    try:
        status_lines_drawn(pane, FIRST_QUESTION, what="the first question")

        pane.key("F5")
        rows = pane.wait_for("Sam has exited to DOS . . Please wait . .",
                             "Enter EXIT to return to the The Souk DOOR", "sysop-shell$",
                             what="the notices while the shell runs")
        notices = [i for i, r in enumerate(rows) if "Enter EXIT" in r][0]
        shell = [i for i, r in enumerate(rows) if "sysop-shell$" in r][0]
        if shell <= notices:
            raise Failed("the shell's prompt is not below the notices:\n" + "\n".join(rows))
        pane.send("exit")
        rows = status_lines_drawn(pane, "Sam has returned from DOS", "program has been resumed", what="the door again")
        resumed = [i for i, r in enumerate(rows) if "program has been resumed" in r][0]
        if not any(FIRST_QUESTION in r for r in rows[resumed + 1:23]):
            raise Failed("the prompt is not drawn again below the notices:\n" + "\n".join(rows))
        if not any(FIRST_QUESTION in r for r in rows[:resumed]):
            raise Failed("the door's screen before the shell is not back:\n" + "\n".join(rows))

        pane.send("y")
        pane.wait_for("U)pload", what="the map, the prompt answered after the shell")
        pane.send("OFF")
        pane.wait_for("Press <any key> to continue...", what="the goodbye screen")
        pane.key("x")
        if door.status() != 0:
            raise Failed("the door did not end normally")
        note = 'souk: terminal type "kestrel-unknown-terminal" is not known here; the console uses xterm-256color.'
        if note not in pane.history():
            raise Failed("the note on standard error is not left on the terminal:\n" + pane.history())
        return "drawn as xterm-256color with a note; F5's notices before the shell, screen and prompt after it"
    finally:
        pane.close()


def bell_rung(pane, timeout=TIMEOUT):
    """Whether the pane's program rang the terminal's bell (within timeout)."""
    end = time.time() + timeout
    while True:
        if pane.tmux("display-message", "-p", "-t", "door", "#{window_bell_flag}").stdout.strip() == "1":
            return True
        if time.time() > end:
            return False
        time.sleep(0.05)


def small_window(bin_dir, src, work):
    door = Door(bin_dir, src, work)
    pane = Pane("kestrel-small", door.command({"TERM": "xterm-256color"}), columns=60, rows=20)
    try:
        rows = pane.wait_for("The Souk 3.05", "# On=1", what="the console's bottom rows")
        if "Terminal 60x20 is smaller than 80x25" not in rows[0]:
            raise Failed("no warning on the top row:\n" + "\n".join(rows))
        if "Ada Local" not in rows[18] or "# On=1" not in rows[19]:
            raise Failed("the status lines are not on the last two rows:\n" + "\n".join(rows))
        if bell_rung(pane, timeout=0):
            raise Failed("the console's bell rang with nothing to ring for")
        pane.resize(80, 25)
        status_lines_drawn(pane, FIRST_QUESTION, "Kestrel Bay Souk", what="the whole console")
        if "smaller than" in pane.screen():
            raise Failed("the warning stayed on a terminal of 80 x 25")
        return "the warning on the top row and the status lines below, the whole console at 80 x 25"
    finally:
        pane.close()


def twenty_four_rows_and_the_bell(bin_dir, src, work):
    """80 x 24, a local caller with five minutes left: the first row is
    scrolled off, both status lines show, and the caution rings the bell."""
    door = Door(bin_dir, src, work, drop=["--minutes", "5"])
    pane = Pane("kestrel-short", door.command({"TERM": "xterm-256color"}), columns=80, rows=24)
    try:
        status_lines_drawn(pane, FIRST_QUESTION, "CAUTION: Auto Disconnect in (FIVE) minutes!",
                           what="the first question after the five-minute caution", at=23)
        if "smaller than" in pane.screen():
            raise Failed("a warning on a terminal of 80 x 24:\n" + pane.screen())
        if not bell_rung(pane):
            raise Failed("the caution did not ring the console's bell")
        return "status lines on rows 23-24, no warning; the caution rang the terminal's bell"
    finally:
        pane.close()


def leave_blind(pane, door):
    """Leaves the door from its first question by keys alone, as a sysop
    who cannot see the screen would."""
    pane.send("OFF")
    time.sleep(0.5)
    pane.key("x")
    if door.status() != 0:
        raise Failed("the keys typed at the terminal did not reach the door")


def terminal_without_cursor_placing(bin_dir, src, work):
    door = Door(bin_dir, src, work)
    pane = Pane("kestrel-dumb", door.command({"TERM": "dumb"}))
    try:
        pane.wait_for('souk: terminal type "dumb" cannot place the cursor, so the console is not shown',
                      "kestrel-monitor shows it from another terminal", what="the reason there is no console",
                      joined=True)
        leave_blind(pane, door)
        return "no console, a message saying so, and the keys typed there reach the door"
    finally:
        pane.close()


def standard_error_a_file(bin_dir, src, work):
    """No console (TERM=dumb) and standard error a file: the notes go there,
    the local caller's screens do not."""
    door = Door(bin_dir, src, work)
    errors = os.path.join(work, "souk-errors")
    pane = Pane("kestrel-errfile", door.command({"TERM": "dumb"}, stderr=errors))
    try:
        end = time.time() + TIMEOUT
        while "cannot place the cursor" not in (open(errors).read() if os.path.exists(errors) else ""):
            if time.time() > end:
                raise Failed("the note never reached standard error")
            time.sleep(0.05)
        leave_blind(pane, door)
        text = open(errors, errors="replace").read()
        for screen_text in (FIRST_QUESTION, "Kestrel Bay Souk", "Press <any key>"):
            if screen_text in text:
                raise Failed(f"the local screen went into standard error:\n{text}")
        return "the note in the file, no screen text"
    finally:
        pane.close()


def monitor_in_a_small_window(bin_dir, src, work):
    """A headless door, watched through kestrel-monitor in a 60 x 20 window."""
    door = Door(bin_dir, src, work, local=False)
    master, slave = os.openpty()
    tty.setraw(slave)
    env = {"KESTREL": "PCBOARD", "KESTREL_COM1": f"fd:{slave}", "PATH": os.environ.get("PATH", "")}
    proc = subprocess.Popen([os.path.join(door.bin_dir, "souk"), "THE-SOUK.CFG"], cwd=door.shop, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            pass_fds=(slave,), start_new_session=True)
    os.close(slave)
    pane = None
    try:
        Caller(master).expect(FIRST_QUESTION)
        monitor = os.path.join(door.bin_dir, "kestrel-monitor")
        pane = Pane("kestrel-monitor-small", f"'{monitor}' --dir '{door.shop}' 4; echo MONITOR-EXIT=$?; sleep 60",
                    columns=60, rows=20)
        rows = pane.wait_for("The Souk 3.05", what="the door's console in the monitor")
        if "Terminal 60x20 is smaller than 80x25" not in rows[0]:
            raise Failed("the monitor shows no warning on its top row:\n" + "\n".join(rows))
        # Detached before its pane goes: an ASan build hung up while its leak
        # check stops its threads is left spinning.
        pane.key("C-]")
        pane.wait_for("MONITOR-EXIT=0", what="the monitor's end after Ctrl-]", joined=True)
        return "the monitor warns on its top row"
    finally:
        if pane:
            pane.close()
        os.close(master)
        try:
            proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            raise Failed("the door did not end after the caller hung up")


def carrier_lost_on_a_full_screen(bin_dir, src, work):
    door = Door(bin_dir, src, work, local=False, bbs=LONG_BBS)
    master, slave = os.openpty()
    tty.setraw(slave)
    line = os.ttyname(slave)
    pane = Pane("kestrel-carrier", door.command({"TERM": "xterm-256color", "KESTREL_COM1": line}))
    try:
        caller = Caller(master)
        caller.expect(FIRST_QUESTION)
        caller.send("y\r")
        rows = pane.wait_for("U)pload =>", what="the map, a full screen")
        running = rows[23:25]
        if "Jane Caller" not in running[0] or "(Home)=Help" not in running[1]:
            raise Failed("no status lines while the caller shops:\n" + "\n".join(rows))
    finally:
        os.close(master)  # the caller hangs up
        os.close(slave)
    if door.status() != 2:
        raise Failed("the door did not end as for a lost carrier")
    try:
        rows = pane.wait_for("Carrier Lost...... Returning to", "Node Two", what="the carrier message on the last screen")
        at = [i for i, r in enumerate(rows) if "Carrier Lost" in r][0]
        message = rows[at].ljust(80)[rows[at].index("Carrier Lost"):] + rows[at + 1]
        if message != "Carrier Lost...... Returning to " + LONG_BBS:
            raise Failed("the carrier message is not whole:\n" + "\n".join(rows))
        bottom = [i for i, r in enumerate(rows) if "(Home)=Help" in r]
        if not bottom or [without_clock(r) for r in rows[bottom[-1] - 1:bottom[-1] + 1]] != [
                without_clock(r) for r in running]:
            raise Failed(f"the status lines were written over:\n{running}\n--- last screen ---\n" + "\n".join(rows))
        return "the message scrolled rows 1-23; rows 24-25 whole on the last screen"
    finally:
        pane.close()


TESTS = [unknown_terminal_and_the_shell, small_window, twenty_four_rows_and_the_bell, terminal_without_cursor_placing,
         standard_error_a_file, monitor_in_a_small_window,
         carrier_lost_on_a_full_screen]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--src", required=True)
    a = p.parse_args()
    bin_dir, src = os.path.abspath(a.bin), os.path.abspath(a.src)
    if not shutil.which("tmux"):
        print("tmux is not installed: skipped")
        return 0
    return soukshop.run_tests("terminals", TESTS, bin_dir,
                              lambda test, root: test(bin_dir, src, tempfile.mkdtemp(dir=root)),
                              programs=("souk", "kestrel-mkdrop", "kestrel-monitor"))


if __name__ == "__main__":
    sys.exit(main())
