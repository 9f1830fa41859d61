"""A scripted telnet caller for runs inside real BBSes, on loopback.

It answers telnet options as a terminal program does (binary both ways,
suppress go-ahead, the BBS's echo, window size 80x25, terminal type ANSI),
keeps telnet commands out of the text, sends Enter as CR NUL and doubles byte
255 in all it sends. transfer() runs a real lrzsz program on the line with
the telnet layer taken off and put back on, as a terminal program's own
Zmodem does. The text is decoded as CP437, or as UTF-8 for a UTF-8 caller.
"""
import re
import select
import socket
import subprocess
import threading
import time
import unicodedata

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, TTYPE, NAWS = 0, 1, 3, 24, 31
# What this caller agrees to: options it does itself, and options it lets the other end do.
OURS = {BINARY, SGA, TTYPE, NAWS}
THEIRS = {BINARY, ECHO, SGA}

ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
INCOMPLETE = re.compile(r"\x1b(\[[0-9;?]*)?")
TIMEOUT = 20.0


class Failed(Exception):
    pass


class TelnetDecoder:
    """Takes telnet commands out of the bytes that come; answers() holds the replies to send."""

    def __init__(self, caller):
        self.caller = caller
        self.state = "data"
        self.cmd = 0
        self.sub = bytearray()
        self.commands = []  # (command, option) seen, for the record
        self.ours, self.theirs = set(), set()
        self.cr = False  # the last data byte was CR

    def feed(self, data):
        out = bytearray()
        for b in data:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                elif b == 0 and self.cr and BINARY not in self.theirs:
                    self.cr = False  # CR NUL outside binary mode is CR
                else:
                    out.append(b)
                    self.cr = b == 13
            elif self.state == "iac":
                if b == IAC:
                    out.append(IAC)
                    self.cr = False
                    self.state = "data"
                elif b in (DO, DONT, WILL, WONT):
                    self.cmd, self.state = b, "option"
                elif b == SB:
                    self.sub.clear()
                    self.state = "sub"
                else:
                    self.commands.append((b, None))
                    self.state = "data"
            elif self.state == "option":
                self.commands.append((self.cmd, b))
                self.negotiate(self.cmd, b)
                self.state = "data"
            elif self.state == "sub":
                if b == IAC:
                    self.state = "sub-iac"
                else:
                    self.sub.append(b)
            elif self.state == "sub-iac":
                if b == SE:
                    self.subnegotiation(bytes(self.sub))
                    self.state = "data"
                else:
                    self.sub.append(b)
                    self.state = "sub"
        return bytes(out)

    def negotiate(self, cmd, opt):
        reply = None
        if cmd == DO:
            if opt in OURS:
                if opt not in self.ours:
                    self.ours.add(opt)
                    reply = WILL
            else:
                reply = WONT
        elif cmd == DONT:
            if opt in self.ours:
                self.ours.discard(opt)
                reply = WONT
        elif cmd == WILL:
            if opt in THEIRS:
                if opt not in self.theirs:
                    self.theirs.add(opt)
                    reply = DO
            else:
                reply = DONT
        elif cmd == WONT:
            if opt in self.theirs:
                self.theirs.discard(opt)
                reply = DONT
        if reply is not None:
            self.caller.put(bytes([IAC, reply, opt]))
        if cmd == DO and opt == NAWS:
            w, h = self.caller.size
            self.caller.put(bytes([IAC, SB, NAWS, w >> 8, w & 255, h >> 8, h & 255, IAC, SE]))

    def subnegotiation(self, data):
        if data[:2] == bytes([TTYPE, 1]):
            self.caller.put(bytes([IAC, SB, TTYPE, 0]) + self.caller.ttype.encode() + bytes([IAC, SE]))


# Characters a UTF-8 terminal draws in no column: a BBS tells UTF-8 terminals apart by a BOM's move.
ZERO_WIDTH = {"\ufeff", "\u200b", "\u200c", "\u200d", "\u2060"}


class Cursor:
    """Where a terminal's cursor is, enough to answer a cursor-position request (ESC[6n) as a terminal does."""

    CSI = re.compile(rb"\x1b\[([0-9;?]*)([@-~])")

    def __init__(self, charset, size):
        self.utf8 = charset == "utf-8"
        self.cols, self.rows = size
        self.row, self.col = 1, 1
        self.saved = (1, 1)
        self.pending = b""
        self.char = b""  # a UTF-8 character whose last bytes are still to come

    def feed(self, data):
        """Follows data; returns the reports the terminal sends back."""
        data = self.pending + data
        self.pending = b""
        replies = bytearray()
        i = 0
        while i < len(data):
            b = data[i]
            if b == 0x1B:
                m = self.CSI.match(data, i)
                if not m:
                    if len(data) - i < 16:
                        self.pending = data[i:]
                        break
                    i += 1
                    continue
                self.control(m.group(1).decode(), m.group(2).decode(), replies)
                i = m.end()
                continue
            if b == 13:
                self.col = 1
            elif b == 10:
                self.row = min(self.row + 1, self.rows)
            elif b == 8:
                self.col = max(self.col - 1, 1)
            elif self.utf8 and b >= 0x80:
                self.utf8_byte(b)
            elif b >= 32:
                self.col = min(self.col + 1, self.cols)
            i += 1
        return bytes(replies)

    def utf8_byte(self, b):
        if b >= 0xC0:
            self.char = bytes([b])
            return
        if not self.char:
            return
        self.char += bytes([b])
        if len(self.char) < (2 if self.char[0] < 0xE0 else 3 if self.char[0] < 0xF0 else 4):
            return
        ch = self.char.decode("utf-8", "replace")[0]
        self.char = b""
        if ch in ZERO_WIDTH or unicodedata.combining(ch):
            return
        width = 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
        self.col = min(self.col + width, self.cols)

    def control(self, params, final, replies):
        nums = [int(p) if p.isdigit() else 0 for p in params.split(";")] if params else []
        first = nums[0] if nums and nums[0] else 1
        if final in "Hf":
            self.row = min(max(first, 1), self.rows)
            self.col = min(max(nums[1] if len(nums) > 1 and nums[1] else 1, 1), self.cols)
        elif final == "A":
            self.row = max(self.row - first, 1)
        elif final == "B":
            self.row = min(self.row + first, self.rows)
        elif final == "C":
            self.col = min(self.col + first, self.cols)
        elif final == "D":
            self.col = max(self.col - first, 1)
        elif final == "G":
            self.col = min(first, self.cols)
        elif final == "s":
            self.saved = (self.row, self.col)
        elif final == "u":
            self.row, self.col = self.saved
        elif final == "J" and params == "2":
            self.row, self.col = 1, 1
        elif final == "n" and params == "6":
            replies += f"\x1b[{self.row};{self.col}R".encode()


def escape(data):
    return data.replace(b"\xff", b"\xff\xff")


class TelnetCaller:
    def __init__(self, port, host="127.0.0.1", timeout=TIMEOUT, charset="cp437", ttype="ANSI", size=(80, 25),
                 binary=False):
        """binary: ask for binary mode both ways at once, as SyncTERM does; without it the caller takes
        binary mode only when the BBS asks for it."""
        self.sock = socket.create_connection((host, port), timeout=10)
        self.sock.setblocking(True)
        self.fd = self.sock.fileno()
        self.timeout = timeout
        self.charset = charset
        self.ttype = ttype
        self.size = size
        self.telnet = TelnetDecoder(self)
        self.cursor = Cursor(charset, size)
        self.answer_cursor = True  # a terminal answers ESC[6n; False for one that does not
        self.raw = bytearray()  # the data the BBS sent, telnet taken out
        self.seen = 0
        self.last = None
        self.closed = False
        if binary:
            self.telnet.ours.add(BINARY)
            self.telnet.theirs.add(BINARY)
            self.put(bytes([IAC, WILL, BINARY, IAC, DO, BINARY]))

    # the line
    def put(self, data):
        view = memoryview(data)
        while view:
            view = view[self.sock.send(view):]

    def wire(self, data):
        """data as it goes on the line: 255 doubled, and CR as CR NUL outside binary mode (RFC 854, 856)."""
        if BINARY not in self.telnet.ours:
            data = data.replace(b"\r", b"\r\x00")
        return escape(data)

    def send(self, text):
        """Types text: Enter (CR) goes as CR NUL, or as CR alone in binary mode."""
        self.put(self.wire(text.encode(self.charset)))

    def read(self, timeout):
        """Reads what is there within timeout seconds; False at the deadline or the line's end."""
        if self.closed:
            return False
        ready, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not ready:
            return False
        try:
            chunk = self.sock.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.take(self.telnet.feed(chunk))
        return True

    def take(self, data):
        self.raw += data
        replies = self.cursor.feed(data)
        if replies and self.answer_cursor:
            self.put(escape(replies))

    def drain(self, seconds):
        """Reads whatever comes for seconds."""
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.read(end - time.monotonic()):
            pass

    def wait_closed(self, timeout):
        """True when the BBS closes the line within timeout seconds."""
        end = time.monotonic() + timeout
        while not self.closed and time.monotonic() < end:
            self.read(end - time.monotonic())
        return self.closed

    def hang_up(self):
        if self.fd >= 0:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
            self.fd = -1
            self.closed = True

    close = hang_up

    # the text
    def text(self):
        text = self.raw.decode(self.charset, "replace")
        return ANSI.sub("", text)

    def tail(self, n=600):
        return self.text()[self.seen:][-n:]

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
                if self.closed or time.monotonic() >= deadline:
                    wanted = choices[0] if len(choices) == 1 else choices
                    why = "the line closed" if self.closed else "timed out"
                    raise Failed(f"expected {wanted!r} ({why}); last output: {text[self.seen:][-400:]!r}")

    # transfers
    def transfer(self, argv, cwd=None, timeout=90, hang_up_after=None):
        """Runs a transfer program (rz, sz) on the line through the telnet layer; returns its exit status.
        With hang_up_after, the caller hangs up once that many bytes have passed either way, and None is
        returned."""
        passed = 0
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
                    except OSError:
                        for_program.clear()
                if ours in ready:
                    try:
                        data = ours.recv(65536)
                    except BlockingIOError:
                        data = None
                    except OSError:
                        data = b""
                    if data == b"":
                        break
                    if data:
                        self.put(self.wire(data))
                        passed += len(data)
                if self.fd in ready:
                    try:
                        chunk = self.sock.recv(65536)
                    except OSError:
                        chunk = b""
                    if not chunk:
                        self.closed = True
                        raise Failed(f"the line closed while {argv[0]} ran")
                    data = self.telnet.feed(chunk)
                    self.raw += data
                    for_program += data
                    passed += len(data)
                if hang_up_after is not None and passed >= hang_up_after:
                    self.hang_up()
                    return None
            return proc.wait(timeout=max(deadline - time.monotonic(), 1))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            ours.close()

    def start_transfer(self, argv, cwd=None):
        """Starts a transfer program and relays for it in the background; hang_up() stops it mid-way."""
        result = {}
        thread = threading.Thread(target=lambda: result.update(status=self._try(argv, cwd)), daemon=True)
        thread.start()
        return thread, result

    def _try(self, argv, cwd):
        try:
            return self.transfer(argv, cwd)
        except (Failed, OSError, ValueError) as e:
            return str(e)
