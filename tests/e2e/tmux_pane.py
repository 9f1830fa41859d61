"""A command in a pane of a private tmux server: a real terminal emulator
whose screen end-to-end tests read, and whose keys they type."""
import os
import subprocess
import time

from caller import Failed  # noqa: F401 (the one failure of end-to-end runs)

TIMEOUT = 15.0


class Pane:
    def __init__(self, name, command, columns=80, rows=25):
        self.socket = f"{name}-{os.getpid()}"
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "door", "-x", str(columns), "-y", str(rows), command)
        self.tmux("set-option", "-t", "door", "status", "off")

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=check, capture_output=True, text=True,
                              timeout=TIMEOUT)

    def rows(self):
        return self.tmux("capture-pane", "-p", "-t", "door").stdout.split("\n")

    def screen(self):
        return "\n".join(self.rows())

    def history(self):
        """The pane's scrollback and screen, wrapped lines joined."""
        return self.tmux("capture-pane", "-p", "-J", "-S", "-", "-E", "-", "-t", "door").stdout

    def wait_for(self, *texts, what=None, timeout=TIMEOUT, joined=False):
        """Waits until the screen (joined: with its scrollback, wrapped lines
        joined) shows every one of texts; returns its rows."""
        end = time.time() + timeout
        while time.time() < end:
            rows = self.history().split("\n") if joined else self.rows()
            shown = "\n".join(rows)
            if all(t in shown for t in texts):
                return rows
            time.sleep(0.05)
        raise Failed(f"never shown: {what or texts!r}\n--- screen ---\n{self.screen()}")

    def send(self, text, enter=True):
        self.tmux("send-keys", "-t", "door", "-l", text)
        if enter:
            self.tmux("send-keys", "-t", "door", "Enter")

    def key(self, name):
        self.tmux("send-keys", "-t", "door", name)

    def resize(self, columns, rows):
        self.tmux("resize-window", "-t", "door", "-x", str(columns), "-y", str(rows))

    def close(self):
        self.tmux("kill-server", check=False)
