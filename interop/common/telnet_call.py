"""A caller dialling a BBS on loopback: Debian's telnet client on a pty of
our own, with this script as the terminal on the pty's other side.

The client negotiates as it always does (terminal type from TERM, window
size from the pty). The script reads what the client shows, types keys, and
answers a cursor-position request (ESC [6n) as a terminal would, from the
cursor it follows: so a BBS or a door that probes the terminal gets a real
answer. The terminal shows CP437 or UTF-8: text() decodes by it and send()
encodes by it. transfer() (from the e2e caller) relays the line to rz or sz.
"""
import os
import pty
import signal
import sys
import termios
import struct
import fcntl
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from caller import ANSI, INCOMPLETE, TIMEOUT, Caller, Failed  # noqa: E402,F401


class Cursor:
    """Where a terminal of cols x rows would put its cursor, for ESC[6n."""

    def __init__(self, charset, rows, cols):
        self.charset, self.rows, self.cols = charset, rows, cols
        self.row, self.col = 1, 1
        self.seq = b""  # an escape sequence still coming
        self.utf8_left = 0

    def feed(self, data):
        """Follows data; returns the replies the terminal sends back."""
        replies = b""
        for b in data:
            if self.seq:
                self.seq += bytes([b])
                if len(self.seq) == 2 and b != 0x5B:  # ESC and one letter
                    self.seq = b""
                elif len(self.seq) > 2 and 0x40 <= b <= 0x7E:
                    replies += self._sequence(self.seq)
                    self.seq = b""
                continue
            if self.utf8_left:  # a UTF-8 character's continuation byte
                self.utf8_left -= 1
                continue
            if b == 0x1B:
                self.seq = b"\x1b"
            elif b == 0x0D:
                self.col = 1
            elif b == 0x0A:
                self.row = min(self.row + 1, self.rows)
            elif b == 0x08:
                self.col = max(self.col - 1, 1)
            elif b == 0x0C:
                self.row, self.col = 1, 1
            elif b >= 0x20 and b != 0x7F:
                if self.charset == "utf-8" and b >= 0xC0:
                    self.utf8_left = 1 if b < 0xE0 else 2 if b < 0xF0 else 3
                self._advance()
        return replies

    def _advance(self):
        self.col += 1
        if self.col > self.cols:
            self.col = 1
            self.row = min(self.row + 1, self.rows)

    def _sequence(self, seq):
        final, params = chr(seq[-1]), seq[2:-1].decode("latin-1")
        numbers = [int(p) if p.isdigit() else 0 for p in params.split(";")] if params else []

        def n(i, default=1):
            return numbers[i] if len(numbers) > i and numbers[i] else default

        if final in "Hf":
            self.row, self.col = min(n(0), self.rows), min(n(1), self.cols)
        elif final == "A":
            self.row = max(self.row - n(0), 1)
        elif final == "B":
            self.row = min(self.row + n(0), self.rows)
        elif final == "C":
            self.col = min(self.col + n(0), self.cols)
        elif final == "D":
            self.col = max(self.col - n(0), 1)
        elif final == "J" and n(0, 0) == 2:
            self.row, self.col = 1, 1
        elif final == "n" and params == "6":
            return f"\x1b[{self.row};{self.col}R".encode()
        return b""


class TelnetCall(Caller):
    """One call to host:port; term is the terminal type the client reports,
    charset "cp437" or "utf-8" what the terminal shows."""

    def __init__(self, port, host="127.0.0.1", term="ansi", charset="cp437", rows=25, cols=80, timeout=TIMEOUT):
        self.charset = charset
        self.cursor = Cursor(charset, rows, cols)
        env = dict(os.environ, TERM=term)
        pid, master = pty.fork()
        if pid == 0:
            os.execvpe("telnet", ["telnet", "-8", host, str(port)], env)
        fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.pid = pid
        Caller.__init__(self, master, timeout)
        self.started = time.monotonic()

    def _strip(self, chunk):
        data = self._carry + chunk
        cut = data.rfind(b"\x1b")
        if cut >= 0 and INCOMPLETE.fullmatch(data[cut:]):
            data, self._carry = data[:cut], data[cut:]
        else:
            self._carry = b""
        self._text += ANSI.sub(b"", data).decode(self.charset, "replace")

    def read(self, timeout):
        before = len(self.raw)
        got = Caller.read(self, timeout)
        if got:
            reply = self.cursor.feed(bytes(self.raw[before:]))
            if reply:
                self._write(reply)
        return got

    def send(self, text):
        self._write(text.encode(self.charset))

    def drain(self, seconds):
        """Reads what comes for the given time."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.read(end - time.monotonic())

    def hang_up(self):
        """The caller drops the call: the client dies and its socket closes."""
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
            self.pid = 0

    def close(self):
        self.hang_up()
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def alive(self):
        """Whether the client still runs (it ends when the BBS closes the call)."""
        if not self.pid:
            return False
        done, _ = os.waitpid(self.pid, os.WNOHANG)
        if done:
            self.pid = 0
        return not done
