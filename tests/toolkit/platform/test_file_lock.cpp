// File locks waited for in the kernel, on real files and the real
// clock: other holders are other open files of this process or other
// processes.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/wait.h"
#include "support/fixtures.h"

namespace kestrel::platform {
namespace {

int open_file(const char* name) { return ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0644); }

bool take(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

double now() { return clock().now(); }

long voluntary_switches() {
    struct rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

TEST(FileLock, AFreedLockIsTakenWhenItIsLetGoNotAtTheNextLook) {
    testsupport::ScratchDir dir;
    const int holder = open_file("DAY.DAT");
    const int waiter_fd = open_file("DAY.DAT");
    ASSERT_TRUE(take(holder));
    double released = 0;
    std::thread other([&] {
        ::poll(nullptr, 0, 300);
        released = now();
        ::close(holder);
    });
    const long switches = voluntary_switches();
    const double start = now();
    EXPECT_EQ(PollWaiter().lock(waiter_fd, F_WRLCK, 0, 0, start + 5.0), 0);
    const double taken = now();
    const long woken = voluntary_switches() - switches;
    other.join();
    EXPECT_GE(taken, released);
    // A look every few milliseconds would wake a hundred times meanwhile.
    EXPECT_LE(woken, 5) << "the wait sleeps in the kernel";
    EXPECT_LT(taken - released, 0.1) << "the lock passes at once, not at a later look";
    ::close(waiter_fd);
}

TEST(FileLock, ALockThatStaysBusyEndsTheWaitAtItsDeadline) {
    testsupport::ScratchDir dir;
    const int holder = open_file("DAY.DAT");
    const int waiter_fd = open_file("DAY.DAT");
    ASSERT_TRUE(take(holder));
    for (double wait : {0.0, 0.05, 0.3}) {
        const double start = now();
        EXPECT_EQ(PollWaiter().lock(waiter_fd, F_WRLCK, 0, 0, start + wait), EAGAIN) << wait;
        const double took = now() - start;
        EXPECT_GE(took, wait) << wait;
        EXPECT_LT(took, wait + 0.2) << wait;
    }
    // Nothing of the wait is left behind: no timer fires later, and the
    // timer's signal is back as it was.
    struct sigaction after {};
    sigaction(cut_timer_signal(), nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    ::close(holder);
    EXPECT_EQ(PollWaiter().lock(waiter_fd, F_WRLCK, 0, 0, now()), 0) << "a free lock needs no wait";
    ::close(waiter_fd);
}

volatile sig_atomic_t usr1_seen = 0;
void on_usr1(int) { usr1_seen = 1; }

TEST(FileLock, ASignalEndsTheWaitSoItsHandlerIsLookedAt) {
    testsupport::ScratchDir dir;
    const int holder = open_file("DAY.DAT");
    const int waiter_fd = open_file("DAY.DAT");
    ASSERT_TRUE(take(holder));
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = on_usr1;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, &old);
    const pthread_t self = pthread_self();
    std::thread other([&] {
        ::poll(nullptr, 0, 100);
        pthread_kill(self, SIGUSR1);
    });
    const double start = now();
    EXPECT_EQ(PollWaiter().lock(waiter_fd, F_WRLCK, 0, 0, start + 5.0), EAGAIN);
    EXPECT_LT(now() - start, 2.0);
    EXPECT_EQ(usr1_seen, 1);
    other.join();
    sigaction(SIGUSR1, &old, nullptr);
    ::close(holder);
    ::close(waiter_fd);
}

// A byte's lock, as nodes take in a lane of a queue: it keeps out the same
// byte's lock and a whole-file lock, and no other byte's.
TEST(FileLock, AByteLockConflictsWithItsByteAndTheWholeFileOnly) {
    testsupport::ScratchDir dir;
    const int holder = open_file("TOTALS.LCK");
    const int other = open_file("TOTALS.LCK");
    ASSERT_EQ(PollWaiter().lock(holder, F_WRLCK, 3, 1, now()), 0);
    EXPECT_EQ(PollWaiter().lock(other, F_WRLCK, 3, 1, now()), EAGAIN);
    EXPECT_EQ(PollWaiter().lock(other, F_WRLCK, 0, 0, now()), EAGAIN) << "the whole file";
    EXPECT_EQ(PollWaiter().lock(other, F_WRLCK, 4, 1, now()), 0) << "the next byte, past the end of the file";
    ::close(holder);
    EXPECT_EQ(PollWaiter().lock(other, F_WRLCK, 3, 1, now()), 0) << "once the holder let go";
    ::close(other);
}

// Nodes that ask in turn get the lock in turn.
TEST(FileLock, WaitingNodesTakeTheLockInTheOrderTheyAsked) {
    testsupport::ScratchDir dir;
    const int holder = open_file("DAY.DAT");
    ASSERT_TRUE(take(holder));
    int order[2];
    ASSERT_EQ(pipe(order), 0);
    constexpr int Nodes = 5;
    std::vector<pid_t> nodes;
    for (int n = 0; n < Nodes; ++n) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(holder);  // the holder's open file stays the parent's alone
            const int fd = open_file("DAY.DAT");
            const char id = static_cast<char>('0' + n);
            if (PollWaiter().lock(fd, F_WRLCK, 0, 0, now() + 20.0) != 0) _exit(1);
            (void)!write(order[1], &id, 1);
            ::poll(nullptr, 0, 5);
            _exit(0);  // the lock goes with the process
        }
        nodes.push_back(pid);
        ::poll(nullptr, 0, 50);  // this one is asleep in the wait before the next asks
    }
    ::close(holder);
    std::string got;
    for (pid_t pid : nodes) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(order[1]);
    char c;
    while (read(order[0], &c, 1) == 1) got += c;
    ::close(order[0]);
    EXPECT_EQ(got, "01234");
}

}  // namespace
}  // namespace kestrel::platform
