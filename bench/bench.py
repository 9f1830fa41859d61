#!/usr/bin/env python3
"""Figures of souk on this machine beside plain programs doing the same job,
measured the same way and interleaved in one run, printed as one table.

    python3 bench/bench.py --bin <build>/bin [--rounds N] [--display-rounds N] [--keys N] [--nodes N] [--long]

The caller's end of every run is bench_caller (bench/caller.c): it starts the
program with a pty as the caller's line, and with --console a second 80x25
pty as the sysop's terminal, and measures:

- display: a 4 MiB file from the first read after the one holding its first
  line to the read completing its last, for souk (READ_TXT of WELCOME, with
  and without a sysop console), cat and plain_copy into the same kind of pty
  or socket; CPU is the program's time on a CPU from /proc/PID/schedstat,
  read only once it has blocked again (two readings 1 ms apart that agree,
  the program asleep or ended at both; the line is left unread at the first
  line until the program sleeps on it, and after the last line the program
  is waited for to sleep or end), per MiB it wrote in between.
- echo: keys 10 ms apart, "a" and backspace in turn, from the write to the
  echo, for souk at its first prompt (with and without a console) and for
  plain_echo. The sides run at the same time, each key of one side a third
  of the gap after a key of the one before, so that the load of any moment
  falls on all of them alike.
- start-up: from the spawn to the first byte, souk beside true (to its end);
  and to the first prompt, souk and plain_echo.

Each round runs every side once, in a rotated order (echo: the order of
the keys' offsets). A ratio is that of the two sides' medians over all
rounds; its noise is the 90 % interval of the same ratio over the rounds
resampled. A single run here can be several times faster or slower than
the next (where the scheduler puts the caller, the program and the kernel's
pty work), so it takes many rounds, not a ratio of each round, to tell 10 %
apart.
Idle cost counts voluntary and involuntary context switches of a door at its
prompt for 10 s (60 s with --long). The load run puts --nodes doors on as
many new nodes at once, their callers spread over several processes, and then
the next caller on every node: the first wave's first saves each create their
node's order log, the second wave's find them in place.
"""
import argparse
import os
import pty
import random
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests", "e2e"))
import soukshop  # noqa: E402
import test_load  # noqa: E402
from soukshop import ORDER_SCRIPT  # noqa: E402

PROMPT = "Are you ready to go shopping (Yes/No/Help)? "
# Resamples of the rounds for a ratio's interval.
BOOTSTRAP = 1000
FIRST_LINE = "START-OF-WELCOME"
LAST_LINE = "END-OF-WELCOME"
MIB = 1 << 20
DISPLAY_BYTES = 4 * MIB
TICK = os.sysconf("SC_CLK_TCK")


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def sample(pid):
    """CPU seconds (user+sys), ns on a CPU, voluntary and involuntary switches."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    with open(f"/proc/{pid}/schedstat") as f:
        on_cpu = int(f.read().split()[0])
    return ((int(fields[11]) + int(fields[12])) / TICK, on_cpu, status_field(pid, "voluntary_ctxt_switches"),
            status_field(pid, "nonvoluntary_ctxt_switches"))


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
        cpu, on_cpu, vol, invol = (a - b for a, b in zip(after[k], before[k]))
        on_cpu /= 1e9
        rows.append((f"idle {seconds} s at a prompt, {k}", f"{vol + invol} wake-ups", "",
                     f"{vol} voluntary + {invol} involuntary switches; CPU {cpu * 1000:.0f} ms user+sys "
                     f"({on_cpu * 1000:.3f} ms on CPU, {100 * on_cpu / span:.3f} %)"))
    return rows


def big_welcome(path, size=MIB):
    """About size bytes of 79-column lines between a first and a last line;
    every 20th line starts with an erase-screen, so READ_TXT never pauses."""
    lines = [FIRST_LINE]
    total = len(FIRST_LINE) + 2
    n = 0
    while total < size - len(LAST_LINE) - 2:
        text = f"{n:06d} " + "The Souk display file throughput line, padded out to seventy-nine col"[:72]
        if n % 20 == 19:
            text = "\x1b[2J" + text
        lines.append(text)
        total += len(text) + 2
        n += 1
    lines.append(LAST_LINE)
    data = ("\r\n".join(lines) + "\r\n").encode("cp437")
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def start_caller(bin_dir, mode, options, program, cwd, env=None):
    return subprocess.Popen([os.path.join(bin_dir, "bench_caller"), mode, *options, "--", *program], cwd=cwd,
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def figures_of(run, mode, program):
    """The key=value figures of a bench_caller run started by start_caller."""
    try:
        out, err = run.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        run.kill()
        run.communicate()
        raise soukshop.Failed(f"bench_caller {mode} {program[0]}: no result within 120 s")
    if run.returncode != 0:
        raise soukshop.Failed(f"bench_caller {mode} {program[0]}: {err.strip()}")
    return dict(item.split("=", 1) for item in out.split())


def caller(bin_dir, mode, options, program, cwd, env=None):
    """One run of bench_caller; its key=value figures."""
    return figures_of(start_caller(bin_dir, mode, options, program, cwd, env), mode, program)


def door_env():
    # The caller's end answers no terminal questions: its character set is given.
    env = dict(os.environ, KESTREL="PCBOARD", TERM="xterm", KESTREL_CHARSET="cp437")
    env.pop("KESTREL_COM1", None)
    return env


def interleaved(bin_dir, mode, sides, rounds, cwd, figures):
    """Every side once a round, the order rotated from round to round; for
    each side the list of figures(run) over the rounds."""
    runs = {k: [] for k in sides}
    names = list(sides)
    for r in range(rounds):
        for k in names[r % len(names):] + names[:r % len(names)]:
            options, program, env = sides[k]
            runs[k].append(figures(caller(bin_dir, mode, options, program, cwd, env)))
    return runs


def side_by_side(bin_dir, sides, rounds, gap_ms, cwd, figures):
    """Echo runs of every side at once, each round: the first keys go at one
    moment plus an even share of the gap per side, in an order rotated from
    round to round. For each side the list of figures(run) over the rounds."""
    runs = {k: [] for k in sides}
    names = list(sides)
    for r in range(rounds):
        # Time enough for every program's start and prompt.
        start = time.monotonic() + 1.5
        order = names[r % len(names):] + names[:r % len(names)]
        started = {}
        for i, k in enumerate(order):
            options, program, env = sides[k]
            at = start + i * gap_ms / 1000 / len(names)
            started[k] = start_caller(bin_dir, "echo", options + ["--start-at", f"{at:.6f}"], program, cwd, env)
        for k in names:
            runs[k].append(figures(figures_of(started[k], "echo", sides[k][1])))
    return runs


def spread(values):
    """Median and range of a list, as text."""
    return statistics.median(values), min(values), max(values)


def pooled_median(rounds, picks):
    return statistics.median(x for i in picks for x in rounds[i])


def against(value, limit, unit=None):
    """The limit column: ">= 0.90: met" and the like; limit is (">=" or "<=", number) or None. A figure
    that is not itself a ratio (unit given) also shows its ratio to the limit."""
    if limit is None:
        return ""
    how, bound = limit
    met = value >= bound if how == ">=" else value <= bound
    text = f"{how} {bound:g}{unit or ''}: {'met' if met else 'NOT met'}"
    return f"{text} ({value / bound:.2f}x the limit)" if unit else text


def ratio_row(name, side, ref, figure, limit=None):
    """side / ref, each a list of rounds, each round a list of figures: the
    ratio of the medians of all rounds, and as its noise the 90 % interval of
    that ratio over the rounds resampled (the same rounds for both sides, so
    that a round's load falls on both); with the limit it is held to."""
    every = range(len(side))
    ratio = pooled_median(side, every) / pooled_median(ref, every)
    draw = random.Random(23)
    resampled = sorted(pooled_median(side, picks) / pooled_median(ref, picks)
                       for picks in ([draw.randrange(len(side)) for _ in every] for _ in range(BOOTSTRAP)))
    lo, hi = resampled[int(BOOTSTRAP * 0.05)], resampled[int(BOOTSTRAP * 0.95) - 1]
    return (name, f"{ratio:.2f}x ({lo:.2f}-{hi:.2f})", against(ratio, limit), figure)


def display(bin_dir, root, rounds):
    shop = os.path.join(root, "display")
    soukshop.make_shop(shop)
    size = big_welcome(os.path.join(shop, "WELCOME"), DISPLAY_BYTES)
    cfg = soukshop.add_node(bin_dir, shop, 1)
    welcome = os.path.join(shop, "WELCOME")
    marks = ["--from", FIRST_LINE, "--to", LAST_LINE]
    souk = [os.path.join(bin_dir, "souk"), cfg]
    sides = {
        "cat": (marks + ["--line", "stdout"], ["cat", welcome], None),
        "plain copy": (marks + ["--line", "stdout"], [os.path.join(bin_dir, "plain_copy"), welcome], None),
        "souk": (marks, souk, door_env()),
        "souk, console": (marks + ["--console"], souk, door_env()),
        "plain copy, socket": (marks + ["--line", "stdout", "--socket"], [os.path.join(bin_dir, "plain_copy"), welcome],
                               None),
        "souk, socket": (marks + ["--socket"], souk, door_env()),
        "souk, telnet": (marks + ["--socket", "--telnet"], souk, door_env()),
    }
    runs = interleaved(bin_dir, "display", sides, rounds, shop, lambda got: {
        "rate": int(got["bytes"]) / float(got["seconds"]),
        "cpu": int(got["cpu_ns"]) / 1e6 / (int(got["cpu_bytes"]) / MIB),
        "switches": int(got["voluntary"]) + int(got["involuntary"])})

    def figure(k):
        rates = [x["rate"] / 1e6 for x in runs[k]]
        cpu = [x["cpu"] for x in runs[k]]
        return (f"{statistics.median(rates):.0f} MB/s (rounds {min(rates):.0f}-{max(rates):.0f}), "
                f"CPU {statistics.median(cpu):.2f} ms/MiB, "
                f"{statistics.median([x['switches'] for x in runs[k]]):.0f} switches")

    def per_round(k, ref, what):
        return [[x[what]] for x in runs[k]], [[x[what]] for x in runs[ref]]

    mib = DISPLAY_BYTES // MIB
    return [
        ratio_row(f"{mib} MiB display file into a pty, souk / cat (throughput)", *per_round("souk", "cat", "rate"),
                  figure("souk"), (">=", 0.95)),
        ratio_row("the same with a sysop console, souk / cat", *per_round("souk, console", "cat", "rate"),
                  figure("souk, console")),
        ratio_row("CPU per MiB into a pty, souk / plain copy", *per_round("souk", "plain copy", "cpu"), "",
                  ("<=", 1.2)),
        ratio_row("CPU per MiB with a console, souk / plain copy", *per_round("souk, console", "plain copy", "cpu"),
                  ""),
        ("cat of the same file into a pty", "1", "", figure("cat")),
        ("plain read/write copy (plain_copy) into a pty", "", "", figure("plain copy")),
        ratio_row("the same to a caller on a socket (fd:N), souk / plain copy",
                  *per_round("souk, socket", "plain copy, socket", "rate"), figure("souk, socket"), (">=", 0.9)),
        ratio_row("through the telnet layer (telnet:fd:N), souk / plain copy",
                  *per_round("souk, telnet", "plain copy, socket", "rate"), figure("souk, telnet"), (">=", 0.9)),
        ratio_row("CPU per MiB on a socket, souk / plain copy",
                  *per_round("souk, socket", "plain copy, socket", "cpu"), "", ("<=", 1.2)),
        ratio_row("CPU per MiB through the telnet layer, souk / plain copy",
                  *per_round("souk, telnet", "plain copy, socket", "cpu"), "", ("<=", 1.2)),
        ("plain read/write copy into a socket", "", "", figure("plain copy, socket")),
        ("file size", "", "", f"{size} bytes; CPU is /proc/PID/schedstat of the program blocked again (two "
                              "readings 1 ms apart that agree, asleep or ended at both): left unread at the first "
                              "line until it sleeps on the full line, and again once it sleeps or ends after the last"),
    ]


def echo(bin_dir, root, rounds, keys):
    shop = os.path.join(root, "echo")
    soukshop.make_shop(shop)
    # The two doors run at once: a node each.
    souk = [[os.path.join(bin_dir, "souk"), soukshop.add_node(bin_dir, shop, node)] for node in (1, 2)]
    gap_ms = 10
    options = ["--prompt", PROMPT, "--keys", str(keys), "--gap-ms", str(gap_ms)]
    sides = {
        "plain echo": (options + ["--line", "stdio"], [os.path.join(bin_dir, "plain_echo"), PROMPT], None),
        "souk": (options, souk[0], door_env()),
        "souk, console": (options + ["--console"], souk[1], door_env()),
    }
    runs = side_by_side(bin_dir, sides, rounds, gap_ms, shop,
                        lambda got: [float(x) for x in got["samples_us"].split(",")])

    def figure(k):
        pooled = sorted(x for run in runs[k] for x in run)
        p99 = pooled[min(len(pooled) - 1, int(len(pooled) * 0.99))]
        return f"median {statistics.median(pooled):.0f} us, p99 {p99:.0f} us over {len(pooled)} keys"

    return [
        ratio_row("keystroke echo with a sysop console, souk / plain echo", runs["souk, console"], runs["plain echo"],
                  figure("souk, console")),
        ratio_row("keystroke echo, souk / plain echo", runs["souk"], runs["plain echo"], figure("souk")),
        ("plain read/write echo (plain_echo)", "1", "", figure("plain echo")),
    ]


def startup(bin_dir, root, rounds):
    shop = os.path.join(root, "startup")
    soukshop.make_shop(shop)
    cfg = soukshop.add_node(bin_dir, shop, 1)
    sides = {
        "plain echo": (["--prompt", PROMPT, "--line", "stdio"], [os.path.join(bin_dir, "plain_echo"), PROMPT], None),
        "souk": (["--prompt", PROMPT], [os.path.join(bin_dir, "souk"), cfg], door_env()),
        "true": (["--line", "stdout"], ["true"], None),
        "souk, first byte": ([], [os.path.join(bin_dir, "souk"), cfg], door_env()),
    }
    runs = interleaved(bin_dir, "startup", sides, 2 * rounds, shop, lambda got: float(got["seconds"]) * 1000)
    mid, lo, hi = spread(runs["souk"])
    ref = statistics.median(runs["plain echo"])
    first, first_lo, first_hi = spread(runs["souk, first byte"])
    return [
        ratio_row("start-up to the first byte, souk / true (spawn to its end)", [[x] for x in runs["souk, first byte"]],
                  [[x] for x in runs["true"]], f"souk median {first:.2f} ms (runs {first_lo:.2f}-{first_hi:.2f}); "
                  f"true {statistics.median(runs['true']):.2f} ms", ("<=", 2)),
        ("start-up to the first prompt (spawn to prompt)", "", "",
         f"souk median {mid:.1f} ms (runs {lo:.1f}-{hi:.1f}); plain_echo's spawn to its prompt {ref:.1f} ms")]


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
    return [("peak memory of a full session (one order), no console", f"{hwm / 1024:.1f} MiB",
             against(hwm / 1024, ("<=", 3), " MiB"), f"VmHWM (VmRSS {rss / 1024:.1f} MiB) at the farewell's last key")]


def load(bin_dir, nodes):
    os.sync()  # the write-back of the parts before is not the saves' to wait for
    result = test_load.run_load(bin_dir, nodes)
    if result.problems:
        raise soukshop.Failed("; ".join(result.problems[:5]))
    rows = []
    whats = [f"{nodes} doors on {nodes} new nodes, 2 orders each (the first creates the node's log), slowest save",
             f"the next {nodes} callers, one on each node (logs in place), slowest save"]
    for what, times, wall in zip(whats, result.waves, result.wall):
        saves = sorted(times)
        rows.append((what, f"{saves[-1]:.3f} s", against(saves[-1], ("<=", 0.15), " s"),
                     f"median save {saves[len(saves) // 2] * 1000:.0f} ms over {len(saves)} orders, {wall:.1f} s "
                     f"wall, callers in {result.processes} processes; all orders logged, totals exact"))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin directory")
    parser.add_argument("--long", action="store_true", help="also the 60 s idle run")
    parser.add_argument("--rounds", type=int, default=30, help="interleaved rounds of the echo and start-up comparisons")
    parser.add_argument("--display-rounds", type=int, default=90,
                        help="interleaved rounds of the display comparisons (a run is short and noisy)")
    parser.add_argument("--keys", type=int, default=100, help="keys per echo run")
    parser.add_argument("--nodes", type=int, default=1000, help="doors of the load run (0 leaves it out)")
    parser.add_argument("--only", default="display,echo,idle,startup,memory,load",
                        help="the parts to run, comma-separated (default all)")
    parser.add_argument("--markdown", action="store_true", help="the table as the README has it")
    args = parser.parse_args()
    if not 0 <= args.nodes <= test_load.MAX_NODES:
        parser.error(f"--nodes {args.nodes}: from 0 to {test_load.MAX_NODES}, the largest node of DOOR32.SYS")
    parts = set(args.only.split(","))
    bin_dir = os.path.abspath(args.bin)
    for program in ("souk", "kestrel-mkdrop", "busy_poll", "bench_caller", "plain_copy", "plain_echo"):
        if not os.access(os.path.join(bin_dir, program), os.X_OK):
            print(f"{program} is not built in {bin_dir}", file=sys.stderr)
            return 2
    root = tempfile.mkdtemp(prefix="souk-bench-")
    rows = []
    try:
        if "display" in parts:
            rows += display(bin_dir, root, args.display_rounds)
        if "echo" in parts:
            rows += echo(bin_dir, root, args.rounds, args.keys)
        if "idle" in parts:
            rows += idle(bin_dir, root, 10)
            if args.long:
                rows += idle(bin_dir, root, 60)
        if "startup" in parts:
            rows += startup(bin_dir, root, args.rounds)
        if "memory" in parts:
            rows += peak_memory(bin_dir, root)
        if "load" in parts and args.nodes > 0:
            rows += load(bin_dir, args.nodes)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    machine = f"load average at the end: {' '.join(f'{x:.1f}' for x in os.getloadavg())} on {os.cpu_count()} CPUs"
    if args.markdown:
        print("| measure | ratio (90 % interval) | limit | figure |")
        print("|---|---|---|---|")
        for name, ratio, limit, figure in rows:
            print(f"| {name} | {ratio} | {limit} | {figure} |")
        print(f"\n{machine}; {args.display_rounds} display rounds, {args.rounds} echo and start-up rounds.")
        return 0
    widths = [max(len(r[i]) for r in rows) for i in range(3)]
    print(f"{'measure'.ljust(widths[0])}  {'ratio'.ljust(widths[1])}  {'limit'.ljust(widths[2])}  figure")
    print(f"{'-' * widths[0]}  {'-' * widths[1]}  {'-' * widths[2]}  {'-' * 40}")
    for name, ratio, limit, figure in rows:
        print(f"{name.ljust(widths[0])}  {ratio.ljust(widths[1])}  {limit.ljust(widths[2])}  {figure}")
    print(machine)
    return 0


if __name__ == "__main__":
    sys.exit(main())
