#!/usr/bin/env python3
"""Figures of souk on this machine: idle cost, start-up, memory, display
throughput and echo latency, all on ptys, printed as one table.

    python3 bench/bench.py --bin <build>/bin [--long] [--keys N]

Idle: CPU (user+sys from /proc/<pid>/stat) and wake-ups (voluntary context
switches from /proc/<pid>/status) of a door waiting at its first prompt for
10 s, with the caller remote (line on a pty, no terminal) and local (console
on a pty), beside a busy-polling loop. --long adds a 60 s idle run.
"""
import argparse
import os
import pty
import select
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time
import tty

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests", "e2e"))
import soukshop  # noqa: E402
from soukshop import ORDER_SCRIPT  # noqa: E402

PROMPT = "Are you ready to go shopping (Yes/No/Help)? "
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def run_ns(pid):
    """Time on a CPU in nanoseconds (/proc/<pid>/schedstat): finer than the clock ticks of stat."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def sample(pid):
    return (cpu_seconds(pid), status_field(pid, "voluntary_ctxt_switches"),
            status_field(pid, "nonvoluntary_ctxt_switches"), run_ns(pid))


def drain(fds, seconds):
    """Reads whatever the processes send for this long."""
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        ready, _, _ = select.select(fds, [], [], left)
        for fd in ready:
            try:
                os.read(fd, 65536)
            except OSError:
                fds.remove(fd)


class LocalDoor:
    """souk on a local session: its console is the pty slave (80x25)."""

    def __init__(self, bin_dir, shop, cfg):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, KESTREL="PCBOARD", TERM="xterm")
        env.pop("KESTREL_COM1", None)
        self.proc = subprocess.Popen([os.path.join(bin_dir, "souk"), cfg], cwd=shop, env=env, stdin=slave,
                                     stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        self.fd = master
        self.raw = b""

    def expect(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        want = text.encode("cp437")
        while want not in soukshop.ANSI.sub(b"", self.raw):
            ready, _, _ = select.select([self.fd], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise soukshop.Failed(f"local console never showed {text!r}")
            self.raw += os.read(self.fd, 65536)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.fd)


def idle(bin_dir, root, seconds):
    """Idle figures for remote, local and the busy loop, measured side by side."""
    shop = os.path.join(root, f"idle{seconds}")
    soukshop.make_shop(shop)
    remote_cfg = soukshop.add_node(bin_dir, shop, 1)
    local_cfg = soukshop.add_node(bin_dir, shop, 2, extra=("--local",))
    remote = soukshop.Door(bin_dir, shop, remote_cfg)
    local = LocalDoor(bin_dir, shop, local_cfg)
    busy = None
    try:
        remote.expect(PROMPT)
        local.expect("Are you ready to go shopping")
        busy = subprocess.Popen([os.path.join(bin_dir, "busy_poll"), str(seconds + 1)], stdin=subprocess.DEVNULL)
        time.sleep(0.2)
        pids = {"remote": remote.proc.pid, "local": local.proc.pid, "busy-poll loop": busy.pid}
        before = {k: sample(p) for k, p in pids.items()}
        t0 = time.monotonic()
        drain([remote.fd, local.fd], seconds)
        after = {k: sample(p) for k, p in pids.items()}
        span = time.monotonic() - t0
    finally:
        remote.close()
        local.close()
        if busy:
            busy.kill()
            busy.wait()
    rows = []
    for k in pids:
        cpu = after[k][0] - before[k][0]
        vol = after[k][1] - before[k][1]
        invol = after[k][2] - before[k][2]
        on_cpu = (after[k][3] - before[k][3]) / 1e9
        rows.append((f"idle {seconds} s at a prompt, {k}",
                     f"CPU {cpu * 1000:.0f} ms user+sys ({on_cpu * 1000:.3f} ms on CPU, {100 * on_cpu / span:.3f} %), "
                     f"wake-ups {vol} voluntary / {invol} involuntary"))
    return rows


def startup(bin_dir, root, runs=10):
    shop = os.path.join(root, "startup")
    soukshop.make_shop(shop)
    cfg = soukshop.add_node(bin_dir, shop, 1)
    times = []
    for _ in range(runs):
        door = soukshop.Door(bin_dir, shop, cfg)
        try:
            door.expect(PROMPT)
            times.append(time.monotonic() - door.started)
        finally:
            door.close()
    times.sort()
    return [("start-up to the first prompt (remote)",
             f"median {statistics.median(times) * 1000:.1f} ms, max {times[-1] * 1000:.1f} ms over {runs} starts")]


def peak_memory(bin_dir, root):
    shop = os.path.join(root, "memory")
    soukshop.make_shop(shop)
    cfg = soukshop.add_node(bin_dir, shop, 1)
    door = soukshop.Door(bin_dir, shop, cfg)
    try:
        soukshop.run_script(door, ORDER_SCRIPT[:-2])
        door.expect(ORDER_SCRIPT[-2][0])
        hwm = status_field(door.proc.pid, "VmHWM")
        rss = status_field(door.proc.pid, "VmRSS")
    finally:
        door.close()
    return [("peak memory of a full session (one order)",
             f"VmHWM {hwm / 1024:.1f} MiB (VmRSS {rss / 1024:.1f} MiB) at the farewell's last key")]


def big_welcome(path, size=1 << 20):
    """About size bytes of 79-column lines; every 20th line starts with an erase-screen so READ_TXT never pauses."""
    lines = []
    total = 0
    n = 0
    while total < size:
        text = f"{n:06d} " + "The Souk display file throughput line, padded out to seventy-nine col"[:72]
        if n % 20 == 19:
            text = "\x1b[2J" + text
        lines.append(text)
        total += len(text) + 2
        n += 1
    lines[-1] = "END-OF-WELCOME"
    data = ("\r\n".join(lines) + "\r\n").encode("cp437")
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def read_until(fd, marker, timeout=60):
    """Reads fd until marker arrived; returns (bytes read, seconds)."""
    t0 = time.monotonic()
    buf = b""
    count = 0
    while True:
        ready, _, _ = select.select([fd], [], [], max(0, t0 + timeout - time.monotonic()))
        if not ready:
            raise soukshop.Failed(f"{marker!r} never came")
        chunk = os.read(fd, 65536)
        count += len(chunk)
        # The marker may be anywhere in a large read.
        buf = buf[-256:] + chunk
        if marker in buf:
            return count, time.monotonic() - t0


RUNS = 7


def throughput(bin_dir, root):
    """The door from its first line to the file's last; cat from its start to the last line."""
    shop = os.path.join(root, "throughput")
    soukshop.make_shop(shop)
    size = big_welcome(os.path.join(shop, "WELCOME"))
    cfg = soukshop.add_node(bin_dir, shop, 1)
    door_rates = []
    for _ in range(RUNS):
        door = soukshop.Door(bin_dir, shop, cfg)
        try:
            door.expect("Hello, ")
            got, took = read_until(door.fd, b"END-OF-WELCOME")
            door_rates.append((size / took, got, took))
        finally:
            door.close()
    cat_rates = []
    for _ in range(RUNS):
        master, slave = os.openpty()
        tty.setraw(slave)
        tty.setraw(master)
        t0 = time.monotonic()
        cat = subprocess.Popen(["cat", os.path.join(shop, "WELCOME")], stdout=slave)
        os.close(slave)
        got, _ = read_until(master, b"END-OF-WELCOME")
        took = time.monotonic() - t0
        cat.wait()
        os.close(master)
        cat_rates.append((size / took, got, took))
    def figure(rates):
        rates.sort()
        mid = rates[len(rates) // 2]
        return (f"median {mid[0] / 1e6:.1f} MB/s ({mid[2] * 1000:.0f} ms), best {rates[-1][0] / 1e6:.1f} MB/s; "
                f"{mid[1]} bytes on the line")
    return [("1 MB display file to a caller on a pty (READ_TXT, no pauses)", figure(door_rates)),
            ("the same file by cat into a pty (from cat's start)", figure(cat_rates))]


def socket_throughput(bin_dir, root):
    """The same file to a caller on a socket, as fd:N and through the telnet layer (telnet:fd:N)."""
    shop = os.path.join(root, "socket-throughput")
    soukshop.make_shop(shop)
    size = big_welcome(os.path.join(shop, "WELCOME"))
    cfg = soukshop.add_node(bin_dir, shop, 1)
    rows = []
    for form in ("fd:", "telnet:fd:"):
        rates = []
        for _ in range(RUNS):
            ours, theirs = socket.socketpair()
            env = dict(os.environ, KESTREL="PCBOARD", KESTREL_COM1=f"{form}{theirs.fileno()}")
            door = subprocess.Popen([os.path.join(bin_dir, "souk"), cfg], cwd=shop, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(theirs.fileno(),),
                                    start_new_session=True)
            theirs.close()
            try:
                read_until(ours.fileno(), b"Hello, ")
                got, took = read_until(ours.fileno(), b"END-OF-WELCOME")
                rates.append((size / took, got, took))
            finally:
                door.kill()
                door.wait()
                ours.close()
        rates.sort()
        mid = rates[len(rates) // 2]
        rows.append((f"the same file to a caller on a socket, {form}N",
                     f"median {mid[0] / 1e6:.1f} MB/s ({mid[2] * 1000:.0f} ms), best {rates[-1][0] / 1e6:.1f} MB/s"))
    return rows


def echo_latency(bin_dir, root, keys):
    shop = os.path.join(root, "echo")
    soukshop.make_shop(shop)
    cfg = soukshop.add_node(bin_dir, shop, 1)
    door = soukshop.Door(bin_dir, shop, cfg)
    samples = []
    try:
        door.expect(PROMPT)
        time.sleep(0.2)
        drain([door.fd], 0.1)
        for i in range(keys):
            key, echo = (b"a", b"a") if i % 2 == 0 else (b"\b", b"\b \b")
            t0 = time.perf_counter()
            os.write(door.fd, key)
            buf = b""
            while echo not in buf:
                ready, _, _ = select.select([door.fd], [], [], 5)
                if not ready:
                    raise soukshop.Failed(f"no echo of key {i}")
                buf += os.read(door.fd, 4096)
            samples.append(time.perf_counter() - t0)
    finally:
        door.close()
    samples.sort()
    p99 = samples[min(len(samples) - 1, int(len(samples) * 0.99))]
    return [(f"keystroke echo over the pty pair ({keys} keys)",
             f"median {statistics.median(samples) * 1e6:.0f} us, p99 {p99 * 1e6:.0f} us, max {samples[-1] * 1e6:.0f} us")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--long", action="store_true", help="also the 60 s idle run")
    parser.add_argument("--keys", type=int, default=400, help="keys for the echo latency")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    for program in ("souk", "kestrel-mkdrop", "busy_poll"):
        if not os.access(os.path.join(bin_dir, program), os.X_OK):
            print(f"{program} is not built in {bin_dir}", file=sys.stderr)
            return 2
    root = tempfile.mkdtemp(prefix="souk-bench-")
    rows = []
    try:
        rows += idle(bin_dir, root, 10)
        if args.long:
            rows += idle(bin_dir, root, 60)
        rows += startup(bin_dir, root)
        rows += peak_memory(bin_dir, root)
        rows += throughput(bin_dir, root)
        rows += socket_throughput(bin_dir, root)
        rows += echo_latency(bin_dir, root, args.keys)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    width = max(len(r[0]) for r in rows)
    print(f"{'measure'.ljust(width)}  figure")
    print(f"{'-' * width}  {'-' * 40}")
    for name, figure in rows:
        print(f"{name.ljust(width)}  {figure}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
