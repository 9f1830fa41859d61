/* What the two callers' ends (caller.c, load_caller.c) share: the reading
 * of the clock, the end of a run on a failed system call, raw lines. Each
 * defines PROGRAM, its name in messages, before including this. */
#ifndef BENCH_CALLERS_H
#define BENCH_CALLERS_H

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>

static void die(const char *what) {
    fprintf(stderr, PROGRAM ": %s: %s\n", what, strerror(errno));
    exit(2);
}

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static void make_raw(int fd) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) die("tcgetattr");
    cfmakeraw(&t);
    if (tcsetattr(fd, TCSANOW, &t) != 0) die("tcsetattr");
}

#endif
