// The one place the door sleeps: until a watched descriptor is ready, a
// background source needs service, or the deadline passes. Every wait of the
// toolkit goes through here; nothing busy-waits.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace kestrel::platform {

inline constexpr double NoDeadline = 1e300;

class Waiter {
public:
    virtual ~Waiter() = default;
    // Waits on fds until one is ready or the clock reaches deadline. Returns
    // the number of ready descriptors (revents filled in), 0 at the deadline.
    virtual int wait(std::vector<pollfd>& fds, double deadline) = 0;
    // Takes a lock of type (F_RDLCK or F_WRLCK) on len bytes of fd from
    // start (len 0: to the end, so 0 and 0 is the whole file), an open file
    // description lock, waiting for it in the kernel until the clock reaches
    // deadline or a signal comes: 0 when taken, EAGAIN when not, else the
    // errno. Waiters queue in the kernel, first come first served; each lock
    // let go makes the kernel look again at every request queued behind it,
    // so a lock that many wait for at once is best waited for in parts. The
    // wait is cut by a timer signal (cut_timer_signal(), which a door should
    // leave alone).
    virtual int lock(int fd, short type, long start, long len, double deadline);
    // Writes len bytes of data to fd, a terminal line the door keeps
    // non-blocking, waiting in the kernel for room as a plain program's write
    // does, until all is taken, the clock reaches deadline or a signal comes.
    // Returns the bytes written, or -1 with errno when none were. The wait is
    // cut by the same timer signal.
    virtual long write(int fd, const char* data, std::size_t len, double deadline);
};

inline int cut_timer_signal() { return SIGRTMIN + 2; }

// poll() with the timeout to the deadline on the installed clock.
class PollWaiter final : public Waiter {
public:
    int wait(std::vector<pollfd>& fds, double deadline) override;
};

Waiter& waiter();
void set_waiter(Waiter* w);  // nullptr restores PollWaiter

// A background source: a descriptor serviced inside every wait (the remote
// sysop console). service() is called with the revents; it must not block.
struct BackgroundSource {
    int fd;
    short events;
    std::function<void(short revents)> service;
};
int add_background_source(BackgroundSource source);  // returns an id
void remove_background_source(int id);

// Work to do before the door sleeps (flush the line, paint the console).
// A hook that puts work off calls wake_by() for a wake-up of its own.
int add_before_wait_hook(std::function<void()> hook);
void wake_by(double reading);
void remove_before_wait_hook(int id);
void run_before_wait_hooks();

// Waits for any of fds or the deadline, running the hooks and servicing the
// background sources meanwhile. Returns true when one of fds is ready.
bool wait_for(std::vector<pollfd>& fds, double deadline);

// waiter().lock(): a lock of len bytes from start (0 and 0: the whole file),
// waited for in the kernel up to deadline.
int wait_lock(int fd, short type, long start, long len, double deadline);

// Sleeps until the deadline with nothing to watch but the background sources.
void sleep_until(double deadline);

// Marks the waits of its lifetime as waits for the caller's or the sysop's
// input (as opposed to pauses and blocked writes); test doubles ask.
class InputWait {
public:
    InputWait();
    ~InputWait();
    InputWait(const InputWait&) = delete;
    InputWait& operator=(const InputWait&) = delete;
};
bool input_wait_active();

// Marks the waits of its lifetime as waits on a program that runs in real
// time (a transfer); a test double of the clock lets real time pass for them.
class ProgramWait {
public:
    ProgramWait();
    ~ProgramWait();
    ProgramWait(const ProgramWait&) = delete;
    ProgramWait& operator=(const ProgramWait&) = delete;
};
bool program_wait_active();

}  // namespace kestrel::platform
