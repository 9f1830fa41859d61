#!/usr/bin/env python3
"""A local session of the real souk at the console, seen through a terminal.

The door runs in a tmux pane (a real terminal emulator) on a scratch copy of
the demo shop, as a local caller: the greeting with the graphics welcome (code
page 437 block characters must arrive as their Unicode forms), the status
lines, a floor map, a store, a closed store, the sysop's F4 on the status line,
and leaving. After the door ends its last screen stays in the pane.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

TIMEOUT = 15.0


class Failed(Exception):
    pass


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCKET, *args], check=check, capture_output=True, text=True, timeout=TIMEOUT)


def screen():
    return tmux("capture-pane", "-p", "-t", "door").stdout


def wait_for(text, what=None):
    end = time.time() + TIMEOUT
    while time.time() < end:
        shown = screen()
        if text in shown:
            return shown
        time.sleep(0.05)
    raise Failed(f"never shown: {what or text!r}\n--- screen ---\n{screen()}")


def send(text, enter=True):
    tmux("send-keys", "-t", "door", "-l", text)
    if enter:
        tmux("send-keys", "-t", "door", "Enter")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", required=True)
    p.add_argument("--src", required=True)
    a = p.parse_args()
    a.bin, a.src = os.path.abspath(a.bin), os.path.abspath(a.src)
    if not shutil.which("tmux"):
        print("tmux is not installed: skipped")
        return 0
    work = tempfile.mkdtemp(prefix="souk-local-")
    try:
        shop = os.path.join(work, "shop")
        shutil.copytree(os.path.join(a.src, "demo", "shop"), shop)
        pcb = os.path.join(work, "pcb")
        os.makedirs(pcb)
        subprocess.run([os.path.join(a.bin, "kestrel-mkdrop"), "--dir", pcb, "--local", "--name", "ADA LOCAL",
                        "--node", "4"], check=True, capture_output=True, timeout=TIMEOUT)
        with open(os.path.join(shop, "THE-SOUK.CFG"), "w", newline="\r\n") as f:
            f.write("\n".join([os.path.join(pcb, "PCBOARD.SYS"), "Console BBS", "Sam", "Sysop", "3", "Kestrel Bay",
                               "1 Quay Street", "Harbour Town, ST 12345"]) + "\n")
        souk = os.path.join(a.bin, "souk")
        status_file = os.path.join(work, "status")
        command = (f"cd '{shop}' && KESTREL=PCBOARD TERM=xterm-256color '{souk}' THE-SOUK.CFG; "
                   f"echo $? > '{status_file}'; sleep 30")
        tmux("new-session", "-d", "-s", "door", "-x", "80", "-y", "25", command)

        shown = wait_for("Are you ready to go shopping (Yes/No/Help)?", "the first question")
        if "█" not in shown or "▀" not in shown:
            raise Failed("the graphics welcome's block characters did not arrive as Unicode:\n" + shown)
        lines = shown.splitlines()
        if len(lines) < 25 or "Ada Local" not in lines[23] or "The Souk 3.05" not in lines[23]:
            raise Failed("status line 24 is not on row 24:\n" + shown)
        if "(Home)=Help" not in lines[24]:
            raise Failed("status line 25 is not on row 25:\n" + shown)

        send("y")
        shown = wait_for("U)pload", "the map's command lines")
        if "X" not in shown.splitlines()[17]:
            raise Failed("the caller's mark is not at section 1:\n" + shown)

        tmux("send-keys", "-t", "door", "F4")
        shown = wait_for("(B)", "the page-bell mark after F4")
        if "(B)" not in shown.splitlines()[24]:
            raise Failed("the page-bell mark is not on status line 25:\n" + shown)

        send("L")
        wait_for("Which item are you interested in?", "the store's item prompt")
        send("0")
        wait_for("U)pload", "the map again")
        send("F2")
        wait_for("U)pload")
        send("R")  # store 6 on the demo's first floor is closed
        wait_for("Sorry, that store is under renovation and is closed!")
        send("x", enter=False)
        wait_for("U)pload")
        send("OFF")
        wait_for("Press <any key> to continue...", "the goodbye screen")
        send("x", enter=False)
        shown = wait_for("Please wait while PCBoard reloads . . .", "the farewell")
        end = time.time() + TIMEOUT
        while not os.path.exists(status_file) and time.time() < end:
            time.sleep(0.05)
        if not os.path.exists(status_file):
            raise Failed("the door did not end")
        status = open(status_file).read().strip()
        if status != "0":
            raise Failed(f"exit status {status}")
        if "Thank you for using The Souk !" not in screen():
            raise Failed("the farewell did not stay on the terminal:\n" + screen())
        print("local console session: ok")
        return 0
    except Failed as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        tmux("kill-server", check=False)
        shutil.rmtree(work, ignore_errors=True)


SOCKET = f"kestrel-e2e-{os.getpid()}"

if __name__ == "__main__":
    sys.exit(main())
