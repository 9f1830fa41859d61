/* The caller's end of a benchmark run: starts a program with a pty as the
 * caller's line (and optionally a second pty as the sysop's terminal),
 * measures one thing and prints it as key=value pairs on one line.
 *
 *   bench_caller display --from MARK --to MARK [common] -- PROGRAM ARGS...
 *   bench_caller echo --prompt TEXT [--keys N] [--gap-ms MS] [--start-at T] [common] -- ...
 *   bench_caller startup [--prompt TEXT] [common] -- ...
 *
 * common: --line stdout|stdio|fd3   the line as the program's standard output,
 *                                   as its standard input and output, or as
 *                                   descriptor 3 named in KESTREL_COM1=fd:3
 *         --socket                  the line is a socket pair, not a pty
 *         --telnet                  with fd3: KESTREL_COM1=telnet:fd:3
 *         --console                 the program's standard input, output and
 *                                   error on an 80x25 pty that a process of
 *                                   its own reads and throws away (a sysop's
 *                                   terminal, apart from the caller's end)
 *
 * display: from the first read after the one holding MARK to the read that
 * completes the end mark; also the program's CPU time and context switches
 * in between. The line is left unread at MARK until the program sleeps on
 * it, and at the end mark the program is waited for to sleep or end: a
 * process's time on a CPU in /proc/PID/schedstat is exact only once it has
 * blocked, so it is read when two readings 1 ms apart agree and the program
 * was asleep (or ended) at both.
 * cpu_bytes are the bytes it wrote between the two readings.
 * echo: keys "a" and backspace in turn, sent GAP ms apart once the prompt was
 * seen (the first GAP ms after T on CLOCK_MONOTONIC, when that is later); the
 * time from each write to its echo. startup: from the spawn to the
 * prompt, or without --prompt to the first byte (or the line's end). Text is matched with escape sequences left out,
 * except the marks of display, which are matched in the raw bytes.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define PROGRAM "bench_caller"
#include "callers.h"

enum { LineStdout, LineStdio, LineFd3 };

struct options {
    const char *mode;
    const char *from, *to, *prompt;
    int line, console, socket, telnet, keys, gap_ms;
    double start_at; /* CLOCK_MONOTONIC seconds */
    char **argv;
};

struct run {
    pid_t pid;
    int line;       /* master side of the caller's line */
    pid_t terminal; /* the process reading the sysop's terminal, or 0 */
};

static void fail(const char *what) {
    fprintf(stderr, "bench_caller: %s\n", what);
    exit(2);
}

static void open_pty(int *master, int *slave, int raw) {
    struct winsize ws = {.ws_row = 25, .ws_col = 80};
    if (openpty(master, slave, NULL, NULL, &ws) != 0) die("openpty");
    if (raw) {
        make_raw(*master);
        make_raw(*slave);
    }
    fcntl(*master, F_SETFD, FD_CLOEXEC);
}

static void start(const struct options *o, struct run *r) {
    int line_slave, console_slave = -1;
    if (o->socket) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) die("socketpair");
        r->line = pair[0];
        line_slave = pair[1];
    } else {
        open_pty(&r->line, &line_slave, 1);
    }
    int console = -1;
    if (o->console) open_pty(&console, &console_slave, 0);
    r->pid = fork();
    if (r->pid < 0) die("fork");
    if (r->pid == 0) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        int in = null, out = null, err = null;
        if (console_slave >= 0) {
            ioctl(console_slave, TIOCSCTTY, 0);
            in = out = err = console_slave;
        }
        if (o->line == LineStdout) out = line_slave;
        if (o->line == LineStdio) in = out = line_slave;
        if (o->line == LineFd3) {
            if (dup2(line_slave, 3) < 0) _exit(127);
            setenv("KESTREL_COM1", o->telnet ? "telnet:fd:3" : "fd:3", 1);
        }
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        execvp(o->argv[0], o->argv);
        _exit(127);
    }
    close(line_slave);
    r->terminal = 0;
    if (console_slave < 0) return;
    close(console_slave);
    /* The sysop's terminal is read by a process of its own, so that what the
     * program draws there never delays the caller's end. */
    r->terminal = fork();
    if (r->terminal < 0) die("fork");
    if (r->terminal == 0) {
        close(r->line);
        close(0);
        close(1);
        char sink[65536];
        while (read(console, sink, sizeof sink) > 0) {
        }
        _exit(0);
    }
    close(console);
}

/* Hangs up: the program gets its end of the line closed and SIGTERM, and
 * SIGKILL when it is still there 5 s later. */
static void stop(struct run *r) {
    close(r->line);
    if (r->terminal > 0) {
        kill(r->terminal, SIGKILL);
        waitpid(r->terminal, NULL, 0);
    }
    kill(r->pid, SIGTERM);
    for (double end = now() + 5; now() < end;) {
        if (waitpid(r->pid, NULL, WNOHANG) == r->pid) return;
        usleep(10000);
    }
    kill(r->pid, SIGKILL);
    waitpid(r->pid, NULL, 0);
}

/* Time on a CPU and context switches of a process, also of one that has
 * ended but was not yet waited for. */
struct usage {
    long long cpu_ns, voluntary, involuntary, user_ticks, system_ticks;
};

static struct usage usage_of(pid_t pid) {
    struct usage u = {0, 0, 0, 0, 0};
    char path[64], text[4096];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *stat = fopen(path, "r");
    if (stat) {
        /* utime and stime are fields 14 and 15, after the command in parentheses. */
        if (fgets(text, sizeof text, stat)) {
            const char *p = strrchr(text, ')');
            if (p && sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &u.user_ticks,
                            &u.system_ticks) != 2)
                u.user_ticks = u.system_ticks = 0;
        }
        fclose(stat);
    }
    snprintf(path, sizeof path, "/proc/%d/schedstat", (int)pid);
    FILE *f = fopen(path, "r");
    if (f) {
        if (fscanf(f, "%lld", &u.cpu_ns) != 1) u.cpu_ns = 0;
        fclose(f);
    }
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    f = fopen(path, "r");
    if (f) {
        while (fgets(text, sizeof text, f)) {
            sscanf(text, "voluntary_ctxt_switches: %lld", &u.voluntary);
            sscanf(text, "nonvoluntary_ctxt_switches: %lld", &u.involuntary);
        }
        fclose(f);
    }
    return u;
}

/* The state letter of a process in /proc (R running, S asleep, Z ended), or 0. */
static char state_of(pid_t pid) {
    char path[64], text[4096];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f) return 0;
    char state = 0;
    if (fgets(text, sizeof text, f)) {
        const char *p = strrchr(text, ')');
        if (p && p[1] == ' ') state = p[2];
    }
    fclose(f);
    return state;
}

/* The usage of a process that is blocked (or ended), taken once two
 * readings 1 ms apart agree and it was asleep at both: a task is marked
 * asleep before it leaves its CPU, and the kernel adds its time on a CPU
 * only at ticks and switches, so a single reading of a task that is still
 * running or just going to sleep is up to a tick stale. Sleeps between
 * readings; gives up after 5 s with the last reading. */
static int settled(char state) { return state == 'S' || state == 'Z' || state == 'D' || state == 0; }

static struct usage blocked_usage(pid_t pid) {
    const struct timespec ms = {0, 1000000};
    struct usage before = usage_of(pid);
    char was = state_of(pid);
    for (int i = 0; i < 5000; ++i) {
        nanosleep(&ms, NULL);
        struct usage after = usage_of(pid);
        char is = state_of(pid);
        if (settled(was) && settled(is) && after.cpu_ns == before.cpu_ns && after.voluntary == before.voluntary &&
            after.involuntary == before.involuntary)
            return after;
        before = after;
        was = is;
    }
    return before;
}

/* Reads what the line has within timeout seconds. Returns the bytes read
 * (0 at the deadline), -1 at its end. */
static ssize_t read_line(struct run *r, char *buf, size_t size, double timeout) {
    double deadline = now() + timeout;
    for (;;) {
        struct pollfd fds[1] = {{r->line, POLLIN, 0}};
        double left = deadline - now();
        if (left < 0) left = 0;
        int n = poll(fds, 1, (int)(left * 1000) + 1);
        if (n < 0 && errno != EINTR) die("poll");
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t got = read(r->line, buf, size);
            return got > 0 ? got : -1;
        }
        if (now() >= deadline) return 0;
    }
}

/* Text matching with escape sequences ("ESC [ ... final") left out. */
struct matcher {
    const char *want;
    size_t len, at;
    int in_escape;
};

static int matcher_feed(struct matcher *m, const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)p[i];
        if (m->in_escape) {
            if (m->in_escape == 1) m->in_escape = c == '[' ? 2 : 0;
            else if (c >= 0x40 && c <= 0x7e) m->in_escape = 0;
            continue;
        }
        if (c == 27) {
            m->in_escape = 1;
            continue;
        }
        if (c == (unsigned char)m->want[m->at]) {
            if (++m->at == m->len) return 1;
        } else {
            /* The marks have no repeated prefix, so starting over is enough. */
            m->at = c == (unsigned char)m->want[0] ? 1 : 0;
        }
    }
    return 0;
}

static void wait_for_text(struct run *r, const char *text, double timeout) {
    struct matcher m = {text, strlen(text), 0, 0};
    double deadline = now() + timeout;
    char buf[65536];
    for (;;) {
        ssize_t n = read_line(r, buf, sizeof buf, deadline - now());
        if (n < 0) fail("the line ended before the prompt");
        if (n == 0 && now() >= deadline) fail("the prompt never came");
        if (matcher_feed(&m, buf, (size_t)n)) return;
    }
}

/* Finds mark in the raw bytes read so far; tail keeps the last bytes of the
 * previous read so a mark split over two reads is found. */
static int raw_find(char *tail, size_t *tail_len, const char *mark, const char *p, size_t n) {
    size_t len = strlen(mark);
    char joined[65536 + 256];
    memcpy(joined, tail, *tail_len);
    memcpy(joined + *tail_len, p, n);
    size_t total = *tail_len + n;
    int found = memmem(joined, total, mark, len) != NULL;
    size_t keep = total < len ? total : len - 1;
    memcpy(tail, joined + total - keep, keep);
    *tail_len = keep;
    return found;
}

static int display(const struct options *o) {
    struct run r;
    start(o, &r);
    char buf[65536], tail[256];
    size_t tail_len = 0;
    long long bytes = 0, queued = 0;
    double t0 = 0;
    struct usage u0 = {0, 0, 0, 0, 0};
    const char *mark = o->from;
    for (;;) {
        ssize_t n = read_line(&r, buf, sizeof buf, 60);
        if (n <= 0) fail(n < 0 ? "the line ended before the end mark" : "the end mark never came");
        if (t0 > 0) bytes += n;
        if (!raw_find(tail, &tail_len, mark, buf, (size_t)n)) continue;
        if (t0 == 0) {
            /* The first mark: the line is left unread until the program has
             * filled it and sleeps, so that its CPU time is read exactly;
             * the clock and the count start with the next read. */
            u0 = blocked_usage(r.pid);
            int q = 0;
            if (ioctl(r.line, FIONREAD, &q) == 0) queued = q;
            t0 = now();
            bytes = 0;
            mark = o->to;
            tail_len = 0;
            if (!raw_find(tail, &tail_len, mark, buf, (size_t)n)) continue;
        }
        double seconds = now() - t0;
        struct usage u1 = blocked_usage(r.pid);
        long tick = sysconf(_SC_CLK_TCK);
        /* The bytes the program wrote between the two readings of its time. */
        long long written = bytes > queued ? bytes - queued : bytes;
        printf(
            "seconds=%.6f bytes=%lld cpu_bytes=%lld cpu_ns=%lld user_ms=%lld system_ms=%lld voluntary=%lld "
            "involuntary=%lld\n",
            seconds, bytes, written, u1.cpu_ns - u0.cpu_ns, (u1.user_ticks - u0.user_ticks) * 1000 / tick,
            (u1.system_ticks - u0.system_ticks) * 1000 / tick, u1.voluntary - u0.voluntary,
            u1.involuntary - u0.involuntary);
        break;
    }
    stop(&r);
    return 0;
}

static void sleep_until(double t) {
    struct timespec ts;
    ts.tv_sec = (time_t)t;
    ts.tv_nsec = (long)((t - (double)ts.tv_sec) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
    }
}

static int echo(const struct options *o) {
    struct run r;
    start(o, &r);
    wait_for_text(&r, o->prompt, 20);
    char buf[65536];
    /* Whatever follows the prompt (the status clock, a cursor move) first. */
    double settle = now() + 0.2;
    while (now() < settle) read_line(&r, buf, sizeof buf, settle - now());
    printf("samples_us=");
    double next = now();
    if (o->start_at > next) next = o->start_at;
    for (int i = 0; i < o->keys; ++i) {
        const char *key = i % 2 == 0 ? "a" : "\b";
        const char *want = i % 2 == 0 ? "a" : "\b \b";
        next += o->gap_ms / 1000.0;
        sleep_until(next);
        struct matcher m = {want, strlen(want), 0, 0};
        double t0 = now();
        if (write(r.line, key, 1) != 1) die("write");
        for (;;) {
            ssize_t n = read_line(&r, buf, sizeof buf, 5);
            if (n <= 0) fail("a key was not echoed");
            if (matcher_feed(&m, buf, (size_t)n)) break;
        }
        printf("%s%.1f", i ? "," : "", (now() - t0) * 1e6);
    }
    printf("\n");
    stop(&r);
    return 0;
}

static int startup(const struct options *o) {
    struct run r;
    double t0 = now();
    start(o, &r);
    if (!o->prompt) {
        /* To the first byte on the line, or to its end for a program that
         * writes nothing (true). */
        char buf[4096];
        if (read_line(&r, buf, sizeof buf, 20) == 0) fail("no byte within 20 s");
        printf("seconds=%.6f\n", now() - t0);
        stop(&r);
        return 0;
    }
    wait_for_text(&r, o->prompt, 20);
    printf("seconds=%.6f\n", now() - t0);
    stop(&r);
    return 0;
}

static void usage(void) {
    fail(
        "usage: bench_caller display|echo|startup [--from M --to M] [--prompt T] [--keys N] [--gap-ms MS] "
        "[--start-at T] [--line stdout|stdio|fd3] [--socket] [--telnet] [--console] -- PROGRAM ARGS...");
}

int main(int argc, char **argv) {
    struct options o = {0};
    o.line = LineFd3;
    o.keys = 200;
    o.gap_ms = 10;
    if (argc < 2) usage();
    o.mode = argv[1];
    int i = 2;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(a, "--console") == 0 || strcmp(a, "--socket") == 0 || strcmp(a, "--telnet") == 0) {
            *(a[2] == 'c' ? &o.console : a[2] == 's' ? &o.socket : &o.telnet) = 1;
            continue;
        }
        if (!v) usage();
        ++i;
        if (strcmp(a, "--from") == 0) o.from = v;
        else if (strcmp(a, "--to") == 0) o.to = v;
        else if (strcmp(a, "--prompt") == 0) o.prompt = v;
        else if (strcmp(a, "--keys") == 0) o.keys = atoi(v);
        else if (strcmp(a, "--gap-ms") == 0) o.gap_ms = atoi(v);
        else if (strcmp(a, "--start-at") == 0) o.start_at = atof(v);
        else if (strcmp(a, "--line") == 0) {
            if (strcmp(v, "stdout") == 0) o.line = LineStdout;
            else if (strcmp(v, "stdio") == 0) o.line = LineStdio;
            else if (strcmp(v, "fd3") == 0) o.line = LineFd3;
            else usage();
        } else usage();
    }
    if (i + 1 >= argc) usage();
    o.argv = argv + i + 1;
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (strcmp(o.mode, "display") == 0 && o.from && o.to) return display(&o);
    if (strcmp(o.mode, "echo") == 0 && o.prompt) return echo(&o);
    if (strcmp(o.mode, "startup") == 0) return startup(&o);
    usage();
    return 2;
}
