"""The caller's end of a door's line in end-to-end runs: what the door sent,
as plain text, and what the caller types back."""
import os
import re
import select
import socket
import subprocess
import time

ANSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")
# The start of such a sequence with its final letter still to come.
INCOMPLETE = re.compile(rb"\x1b(\[[0-9;]*)?")
TIMEOUT = 20.0


class Failed(Exception):
    pass


class Caller:
    def __init__(self, fd, timeout=TIMEOUT):
        self.fd = fd
        self.raw = bytearray()
        self.seen = 0  # text before this offset has been matched
        self.timeout = timeout
        self.last = None  # the choice the last expect() found
        # The text of raw up to _done, stripped as it comes: a sequence cut
        # off at the end of a read waits in the carry for the rest.
        self._text = ""
        self._done = 0
        self._carry = b""

    def text(self):
        if len(self.raw) > self._done:
            self._strip(bytes(self.raw[self._done:]))
            self._done = len(self.raw)
        return self._text

    def _strip(self, chunk):
        data = self._carry + chunk
        cut = data.rfind(b"\x1b")
        if cut >= 0 and INCOMPLETE.fullmatch(data[cut:]):
            data, self._carry = data[:cut], data[cut:]
        else:
            self._carry = b""
        self._text += ANSI.sub(b"", data).decode("cp437")

    def read(self, timeout):
        """Reads what is there within timeout seconds; False at the deadline or the line's end."""
        ready, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:  # the door closed its end
            return False
        if not chunk:
            return False
        self.raw += chunk
        return True

    def expect(self, *choices, timeout=None):
        """Waits for the first of choices; returns the text between the last match and it."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            text = self.text()
            found = [(text.find(c, self.seen), c) for c in choices]
            found = [(at, c) for at, c in found if at >= 0]
            if found:
                at, self.last = min(found)
                between = text[self.seen:at]
                self.seen = at + len(self.last)
                return between
            if not self.read(deadline - time.monotonic()):
                wanted = choices[0] if len(choices) == 1 else choices
                raise Failed(f"expected {wanted!r}; the door's last output was:\n{text[self.seen:][-900:]}")

    def send(self, text):
        self._write(text.encode("cp437"))

    def _write(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]

    def transfer(self, argv, cwd=None, timeout=60):
        """Runs a transfer program (rz, sz) on a socket relayed to the line and
        returns its exit status. What the door sends meanwhile is also kept as
        text, as the caller's terminal shows it: the door's next screen may
        come while the program is still ending, and is lost to the program."""
        ours, theirs = socket.socketpair()
        proc = subprocess.Popen(argv, stdin=theirs, stdout=theirs, stderr=subprocess.DEVNULL, cwd=cwd)
        theirs.close()
        ours.setblocking(False)
        for_program = bytearray()
        deadline = time.monotonic() + timeout
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failed(f"{argv[0]} did not end within {timeout} s")
                ready, writable, _ = select.select([ours, self.fd], [ours] if for_program else [], [], left)
                if ours in writable:
                    try:
                        del for_program[:ours.send(for_program)]
                    except BlockingIOError:
                        pass
                    except OSError:  # the program closed its input
                        for_program.clear()
                if ours in ready:
                    try:
                        data = ours.recv(65536)
                    except BlockingIOError:
                        data = None
                    except OSError:
                        data = b""
                    if data == b"":  # the program ended
                        break
                    if data:
                        self._write(data)
                if self.fd in ready:
                    try:
                        chunk = os.read(self.fd, 65536)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        raise Failed(f"the line closed while {argv[0]} ran")
                    self.raw += chunk
                    for_program += chunk
            return proc.wait(timeout=max(deadline - time.monotonic(), 1))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            ours.close()
