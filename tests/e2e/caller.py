"""The caller's end of a door's line in end-to-end runs: what the door sent,
as plain text, and what the caller types back."""
import os
import re
import select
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
        os.write(self.fd, text.encode("cp437"))
