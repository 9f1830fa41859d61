#!/usr/bin/env python3
"""Messages that tell the sysop what to fix, from the real programs.

- kestrel-monitor where no door runs says where it looked, what named that
  directory, and how to name another (--dir, KESTREL_MONITOR_DIR), when
  listing and when asked for a node;
- a second door started on a node whose door is running says why its
  console cannot be watched and how to set that right, in the BBS's log, or
  at the sysop's terminal once its console has given the terminal back;
- kestrel-mkdrop --dir into a missing directory gives the system's reason.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soukshop  # noqa: E402
from caller import TIMEOUT, Failed  # noqa: E402
from tmux_pane import Pane  # noqa: E402

FIRST_QUESTION = "Are you ready to go shopping (Yes/No/Help)?"


def run(args, cwd=None, env=None):
    environment = {k: v for k, v in os.environ.items() if k != "KESTREL_MONITOR_DIR"}
    environment.update(env or {})
    return subprocess.run(args, cwd=cwd, env=environment, capture_output=True, text=True, timeout=TIMEOUT,
                          stdin=subprocess.DEVNULL)


def monitor_where_no_door_is(bin_dir, work):
    empty = os.path.join(work, "empty")
    other = os.path.join(work, "other")
    os.makedirs(empty)
    os.makedirs(other)
    monitor = os.path.join(bin_dir, "kestrel-monitor")
    # (arguments, environment, the directory looked in, what named it, status)
    cases = [
        ([], {}, empty, "the working directory", 0),
        (["--dir", other], {}, other, "--dir", 0),
        ([], {"KESTREL_MONITOR_DIR": other}, other, "KESTREL_MONITOR_DIR", 0),
        (["3"], {}, empty, "the working directory", 1),
        (["--dir", other, "3"], {}, other, "--dir", 1),
    ]
    for args, env, looked, named, status in cases:
        r = run([monitor, *args], cwd=empty, env=env)
        said = r.stdout + r.stderr
        if r.returncode != status or f"looked in {looked} ({named})" not in said or \
                "--dir DIR or KESTREL_MONITOR_DIR" not in said:
            raise Failed(f"kestrel-monitor {' '.join(args)} {env}: status {r.returncode}\n{said}")
    return "each answer names the directory, what named it, --dir and KESTREL_MONITOR_DIR"


def second_door_on_a_node(bin_dir, work):
    shop = os.path.join(work, "shop")
    soukshop.make_shop(shop)
    cfg = soukshop.add_node(bin_dir, shop, 4)
    first = soukshop.Door(bin_dir, shop, cfg, log_name="first.out")
    second = None
    try:
        first.expect(FIRST_QUESTION)
        second = soukshop.Door(bin_dir, shop, cfg, log_name="second.out")
        second.expect(FIRST_QUESTION)
        log = second.log()
        for text in ("another door serves", "cannot be watched", "Give each node its own number",
                     "KESTREL_MONITOR_DIR"):
            if text not in log:
                raise Failed(f"the second door's log does not say {text!r}:\n{log}")
        if "another door serves" in first.log():
            raise Failed("the first door was told of the second")
        return "the second door's log says why and what to do"
    finally:
        first.close()
        if second:
            second.close()


def second_door_at_a_terminal(bin_dir, work):
    """The same, the second door a local caller's at the sysop's terminal: the
    note waits for the console to give the terminal back, then stays there."""
    if not shutil.which("tmux"):
        raise soukshop.Skipped("tmux is not installed")
    shop = os.path.join(work, "shop")
    soukshop.make_shop(shop)
    cfg = soukshop.add_node(bin_dir, shop, 4)
    local = os.path.join(shop, "local4")
    os.makedirs(local)
    run([os.path.join(bin_dir, "kestrel-mkdrop"), "--dir", local, "--node", "4", "--local", "--name", "ADA LOCAL"])
    soukshop.write(os.path.join(shop, "LOCAL4.CFG"), soukshop.CRLF.join(
        [os.path.join(local, "PCBOARD.SYS"), "Test BBS", "SAM", "SYSOP", "1", "Acme", "1 Bazaar Road",
         "Market Town, ST 12345"]) + soukshop.CRLF)
    first = soukshop.Door(bin_dir, shop, cfg, log_name="first.out")
    pane = None
    try:
        first.expect(FIRST_QUESTION)
        souk = os.path.join(bin_dir, "souk")
        pane = Pane("kestrel-second", f"cd '{shop}' && env -u KESTREL_MONITOR_DIR KESTREL=PCBOARD "
                                      f"TERM=xterm-256color '{souk}' LOCAL4.CFG; echo DOOR-ENDED; sleep 60")
        pane.wait_for(FIRST_QUESTION, what="the second door's first question")
        if "another door serves" in pane.screen():
            raise Failed("the note was written over the console:\n" + pane.screen())
        pane.send("OFF")
        time.sleep(0.5)
        pane.key("x")
        pane.wait_for("DOOR-ENDED", "kestrel: monitor: another door serves", "Give each node its own number",
                      what="the note after the door", joined=True)
        return "the note below the door's last screen"
    finally:
        first.close()
        if pane:
            pane.close()


def mkdrop_into_a_missing_directory(bin_dir, work):
    missing = os.path.join(work, "no-such-directory")
    r = run([os.path.join(bin_dir, "kestrel-mkdrop"), "--dir", missing])
    if r.returncode == 0 or f"cannot write {missing}/PCBOARD.SYS: No such file or directory" not in r.stderr:
        raise Failed(f"status {r.returncode}\n{r.stdout}{r.stderr}")
    return "the path and the system's reason"


def mkdrop_nodes_by_format(bin_dir, work):
    """A node past PCBOARD.SYS's one byte is refused with the way to write it; the text drop files take it."""
    mkdrop = os.path.join(bin_dir, "kestrel-mkdrop")
    r = run([mkdrop, "--dir", work, "--node", "256"])
    if r.returncode != 2 or "PCBOARD.SYS holds the node in one byte, 0-255" not in r.stderr or "Traceback" in r.stderr:
        raise Failed(f"node 256 with PCBOARD.SYS: status {r.returncode}\n{r.stderr}")
    if os.path.exists(os.path.join(work, "PCBOARD.SYS")):
        raise Failed("a refused node still wrote PCBOARD.SYS")
    for only, name, line in (("door32", "DOOR32.SYS", 10), ("doorsys", "DOOR.SYS", 3)):
        r = run([mkdrop, "--dir", work, "--node", "1000", "--only", only])
        with open(os.path.join(work, name), encoding="cp437") as f:
            got = f.read().split("\n")[line].strip()
        if r.returncode != 0 or got != "1000":
            raise Failed(f"{name}: status {r.returncode}, node line {got!r}\n{r.stderr}")
    r = run([mkdrop, "--dir", work, "--node", "32768", "--only", "door32"])
    if r.returncode != 2 or "out of range 0 to 32767" not in r.stderr:
        raise Failed(f"node 32768: status {r.returncode}\n{r.stderr}")
    return "256 refused for PCBOARD.SYS, 1000 in DOOR32.SYS and DOOR.SYS, 32768 refused"


TESTS = [monitor_where_no_door_is, second_door_on_a_node, second_door_at_a_terminal, mkdrop_into_a_missing_directory,
         mkdrop_nodes_by_format]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--src", required=True)
    a = p.parse_args()
    bin_dir = os.path.abspath(a.bin)
    return soukshop.run_tests("messages", TESTS, bin_dir, lambda test, root: test(bin_dir, tempfile.mkdtemp(dir=root)),
                              programs=("souk", "kestrel-mkdrop", "kestrel-monitor"))


if __name__ == "__main__":
    sys.exit(main())
