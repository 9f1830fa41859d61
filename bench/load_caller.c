/* The callers of a load run: one process drives many doors at once, each on
 * a pty of its own, from one poll() loop, and times their saves.
 *
 *   load_caller --souk PATH --shop DIR --saves I,J,... [--timeout S]
 *               --step TEXT KEYS [--step TEXT KEYS ...] -- CFG...
 *
 * Every door is souk started the way a BBS starts it: in the shop directory,
 * KESTREL=PCBOARD (or the kind KESTREL names in the environment), its
 * configuration file CFG as the argument, the caller's
 * line a raw pty handed over as KESTREL_COM1=fd:N, standard input /dev/null,
 * standard output and error into CFG.out. Each step waits for TEXT on the
 * caller's screen (escape sequences left out), then types KEYS (none when
 * KEYS is empty). The key of step I in --saves starts a save, which ends when
 * step I+1's text arrives; both times are read on CLOCK_MONOTONIC the moment
 * the write returned and the bytes were read.
 *
 * The ptys are opened first and "ready" printed; the doors start when a line
 * arrives on standard input. At the end one line per door:
 *   CFG ok SECONDS...        the door ended with status 0
 *   CFG fail WHY             anything else
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define PROGRAM "load_caller"
#include "callers.h"

enum { MaxSteps = 64, MaxSaves = 8 };

struct step {
    const char *text, *keys;
};

struct door {
    const char *cfg;
    int line, slave, exited; /* line: master side; exited: a pidfd, once the script is done */
    pid_t pid;
    int step;   /* the step whose text is awaited */
    char *text; /* the screen so far, escape sequences left out */
    size_t length, capacity, seen;
    char escape[64]; /* an escape sequence not yet complete */
    size_t escape_length;
    double deadline; /* of the step awaited, or of the door's end */
    double typed_at; /* when the last keys went out */
    double saves[MaxSaves];
    int save_count;
    char why[512]; /* empty while all goes well */
    int done;
};

static struct step steps[MaxSteps];
static int step_count;
static int save_starts[MaxSaves];
static int save_start_count;
static double step_timeout = 60;

static void append_text(struct door *d, const char *bytes, size_t n) {
    if (d->length + n + 1 > d->capacity) {
        d->capacity = (d->length + n + 1) * 2;
        d->text = realloc(d->text, d->capacity);
        if (!d->text) die("realloc");
    }
    memcpy(d->text + d->length, bytes, n);
    d->length += n;
    d->text[d->length] = 0;
}

/* Adds what the door sent to its screen text: CSI sequences (ESC [ digits
 * and semicolons, then a letter) are left out, anything else is kept. */
static void take_bytes(struct door *d, const char *bytes, size_t n) {
    size_t plain = 0; /* start of the run of plain bytes not yet appended */
    for (size_t i = 0; i < n; ++i) {
        char c = bytes[i];
        if (d->escape_length == 0) {
            if (c != 0x1b) continue;
            append_text(d, bytes + plain, i - plain);
            d->escape[d->escape_length++] = c;
            plain = i + 1;
            continue;
        }
        plain = i + 1;
        int letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        int inside = d->escape_length == 1 ? c == '[' : (c >= '0' && c <= '9') || c == ';';
        if (d->escape_length >= 2 && letter) {
            d->escape_length = 0; /* a whole sequence: dropped */
        } else if (inside && d->escape_length + 1 < sizeof d->escape) {
            d->escape[d->escape_length++] = c;
        } else {
            append_text(d, d->escape, d->escape_length); /* not a sequence after all */
            d->escape_length = 0;
            if (c == 0x1b) {
                d->escape[d->escape_length++] = c;
            } else {
                append_text(d, &c, 1);
            }
        }
    }
    if (d->escape_length == 0) append_text(d, bytes + plain, n - plain);
}

static void failed(struct door *d, const char *why) {
    if (d->why[0]) return;
    snprintf(d->why, sizeof d->why, "%s", why);
    d->done = 1;
}

static int starts_save(int step) {
    for (int i = 0; i < save_start_count; ++i)
        if (save_starts[i] == step) return 1;
    return 0;
}

static void type_keys(struct door *d, const char *keys) {
    size_t n = strlen(keys), done = 0;
    while (done < n) {
        ssize_t w = write(d->line, keys + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            failed(d, "the line took no keys");
            return;
        }
        done += (size_t)w;
    }
    d->typed_at = now();
}

/* Goes through every step whose text the screen already holds. */
static void advance(struct door *d, double at) {
    while (!d->done && d->step < step_count) {
        const struct step *s = &steps[d->step];
        char *found = memmem(d->text + d->seen, d->length - d->seen, s->text, strlen(s->text));
        if (!found) return;
        d->seen = (size_t)(found - d->text) + strlen(s->text);
        if (d->step > 0 && starts_save(d->step - 1) && d->save_count < MaxSaves)
            d->saves[d->save_count++] = at - d->typed_at;
        if (s->keys[0]) type_keys(d, s->keys);
        ++d->step;
        d->deadline = now() + step_timeout;
    }
    if (d->step == step_count && d->exited < 0) {
        d->exited = (int)syscall(SYS_pidfd_open, d->pid, 0);
        if (d->exited < 0) die("pidfd_open");
        d->deadline = now() + 30;
    }
}

static void start(struct door *d, const char *souk, const char *shop) {
    d->pid = fork();
    if (d->pid < 0) die("fork");
    if (d->pid == 0) {
        setsid();
        if (chdir(shop) != 0) _exit(127);
        char log[4096], line_name[32];
        snprintf(log, sizeof log, "%s.out", d->cfg);
        int out = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDONLY);
        if (out < 0 || null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
        int flags = fcntl(d->slave, F_GETFD);
        fcntl(d->slave, F_SETFD, flags & ~FD_CLOEXEC);
        snprintf(line_name, sizeof line_name, "fd:%d", d->slave);
        setenv("KESTREL", "PCBOARD", 0);
        setenv("KESTREL_COM1", line_name, 1);
        execl(souk, souk, d->cfg, (char *)NULL);
        _exit(127);
    }
    close(d->slave);
    d->slave = -1;
    d->deadline = now() + step_timeout;
}

static void finish(struct door *d) {
    int status = 0;
    if (waitpid(d->pid, &status, WNOHANG) != d->pid) return;
    d->pid = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        d->done = 1;
    } else {
        char why[64];
        snprintf(why, sizeof why, "exit status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
        failed(d, why);
    }
}

static void expired(struct door *d) {
    char why[512];
    if (d->step < step_count) {
        size_t from = d->length > 200 ? d->length - 200 : 0;
        snprintf(why, sizeof why, "expected '%s'; the door's last output was: %s", steps[d->step].text, d->text + from);
    } else {
        snprintf(why, sizeof why, "the door did not end");
    }
    for (char *p = why; *p; ++p)
        if ((unsigned char)*p < 0x20) *p = ' ';
    failed(d, why);
}

/* Reads what a door sent; false when its line is closed. */
static int drain(struct door *d) {
    static char buf[65536];
    ssize_t got = read(d->line, buf, sizeof buf);
    if (got > 0) {
        const double at = now();
        take_bytes(d, buf, (size_t)got);
        advance(d, at);
        return 1;
    }
    return got < 0 && (errno == EINTR || errno == EAGAIN);
}

static void run(struct door *doors, int count) {
    struct pollfd *fds = calloc((size_t)count * 2, sizeof *fds);
    int *which = calloc((size_t)count * 2, sizeof *which);
    if (!fds || !which) die("calloc");
    for (;;) {
        int n = 0;
        double soonest = 1e300;
        for (int i = 0; i < count; ++i) {
            struct door *d = &doors[i];
            if (d->done) continue;
            if (d->line >= 0) {
                fds[n] = (struct pollfd){d->line, POLLIN, 0};
                which[n++] = i;
            }
            if (d->exited >= 0) {
                fds[n] = (struct pollfd){d->exited, POLLIN, 0};
                which[n++] = i;
            }
            if (d->deadline < soonest) soonest = d->deadline;
        }
        if (n == 0) break;
        double left = soonest - now();
        int timeout = left <= 0 ? 0 : (int)(left * 1000) + 1;
        if (poll(fds, (nfds_t)n, timeout) < 0) {
            if (errno == EINTR) continue;
            die("poll");
        }
        for (int k = 0; k < n; ++k) {
            struct door *d = &doors[which[k]];
            if (d->done || !fds[k].revents) continue;
            if (fds[k].fd == d->exited) {
                finish(d);
            } else if (!drain(d)) {
                /* The door closed the line: fine once the script is done. */
                close(d->line);
                d->line = -1;
                if (d->step < step_count) expired(d);
            }
        }
        const double at = now();
        for (int i = 0; i < count; ++i)
            if (!doors[i].done && at >= doors[i].deadline) expired(&doors[i]);
    }
    free(fds);
    free(which);
}

static void usage(void) {
    fprintf(stderr,
            "usage: load_caller --souk PATH --shop DIR --saves I,J [--timeout S] --step TEXT KEYS ... -- CFG...\n");
    exit(2);
}

int main(int argc, char **argv) {
    const char *souk = NULL, *shop = NULL;
    int i = 1;
    for (; i < argc; ++i) {
        if (!strcmp(argv[i], "--")) {
            ++i;
            break;
        }
        if (!strcmp(argv[i], "--souk") && i + 1 < argc) {
            souk = argv[++i];
        } else if (!strcmp(argv[i], "--shop") && i + 1 < argc) {
            shop = argv[++i];
        } else if (!strcmp(argv[i], "--timeout") && i + 1 < argc) {
            step_timeout = atof(argv[++i]);
        } else if (!strcmp(argv[i], "--saves") && i + 1 < argc) {
            for (char *p = argv[++i]; *p && save_start_count < MaxSaves;) {
                save_starts[save_start_count++] = (int)strtol(p, &p, 10);
                if (*p == ',') ++p;
            }
        } else if (!strcmp(argv[i], "--step") && i + 2 < argc && step_count < MaxSteps) {
            steps[step_count].text = argv[i + 1];
            steps[step_count++].keys = argv[i + 2];
            i += 2;
        } else {
            usage();
        }
    }
    const int count = argc - i;
    if (!souk || !shop || step_count == 0 || count <= 0) usage();
    signal(SIGPIPE, SIG_IGN);
    struct door *doors = calloc((size_t)count, sizeof *doors);
    if (!doors) die("calloc");
    struct winsize ws = {.ws_row = 25, .ws_col = 80};
    for (int k = 0; k < count; ++k) {
        struct door *d = &doors[k];
        d->cfg = argv[i + k];
        d->exited = -1;
        if (openpty(&d->line, &d->slave, NULL, NULL, &ws) != 0) die("openpty");
        make_raw(d->line);
        make_raw(d->slave);
        fcntl(d->line, F_SETFD, FD_CLOEXEC);
        fcntl(d->slave, F_SETFD, FD_CLOEXEC);
    }
    printf("ready\n");
    fflush(stdout);
    char gate[16];
    if (!fgets(gate, sizeof gate, stdin)) return 2;
    for (int k = 0; k < count; ++k) start(&doors[k], souk, shop);
    run(doors, count);
    for (int k = 0; k < count; ++k) {
        struct door *d = &doors[k];
        if (d->pid > 0) {
            kill(d->pid, SIGKILL);
            waitpid(d->pid, NULL, 0);
        }
        if (d->why[0]) {
            printf("%s fail %s\n", d->cfg, d->why);
            continue;
        }
        printf("%s ok", d->cfg);
        for (int s = 0; s < d->save_count; ++s) printf(" %.6f", d->saves[s]);
        printf("\n");
    }
    for (int k = 0; k < count; ++k) {
        if (doors[k].line >= 0) close(doors[k].line);
        if (doors[k].exited >= 0) close(doors[k].exited);
        free(doors[k].text);
    }
    free(doors);
    return 0;
}
