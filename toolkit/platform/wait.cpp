#include "platform/wait.h"

#include <cerrno>
#include <cmath>
#include <deque>
#include <map>

#include "platform/clock.h"

namespace kestrel::platform {

namespace {

PollWaiter poll_waiter;
Waiter* current = &poll_waiter;

std::map<int, BackgroundSource>& sources() {
    static std::map<int, BackgroundSource> s;
    return s;
}
std::map<int, std::function<void()>>& hooks() {
    static std::map<int, std::function<void()>> h;
    return h;
}
int next_id = 1;
int input_waits = 0;
double hooks_wake = NoDeadline;  // the soonest wake-up a hook asked for this round
int program_waits = 0;

// The descriptors of a wait with the background sources added, kept from
// wait to wait so that a wake-up allocates nothing; one per nesting level,
// since a source's service or a hook may wait in turn.
struct WaitList {
    std::vector<pollfd> all;
    std::vector<int> ids;
};
std::deque<WaitList> wait_lists;
std::size_t wait_depth = 0;

class WaitListInUse {
public:
    WaitListInUse() {
        if (wait_depth == wait_lists.size()) wait_lists.emplace_back();
        list_ = &wait_lists[wait_depth++];
    }
    ~WaitListInUse() { --wait_depth; }
    WaitListInUse(const WaitListInUse&) = delete;
    WaitListInUse& operator=(const WaitListInUse&) = delete;
    WaitList& operator*() { return *list_; }

private:
    WaitList* list_;
};

}  // namespace

int PollWaiter::wait(std::vector<pollfd>& fds, double deadline) {
    for (;;) {
        int timeout_ms = -1;
        if (deadline < NoDeadline) {
            double left = deadline - clock().now();
            if (left <= 0) {
                timeout_ms = 0;
            } else {
                const double ms = left * 1000.0;
                timeout_ms = ms > 86400000.0 ? 86400000 : static_cast<int>(ms);
                if (static_cast<double>(timeout_ms) < ms) ++timeout_ms;  // rounded up: never woken before the deadline
            }
        }
        int n = ::poll(fds.data(), fds.size(), timeout_ms);
        if (n >= 0) return n;
        if (errno != EINTR) return 0;
        if (deadline < NoDeadline && clock().now() >= deadline) return 0;
    }
}

Waiter& waiter() { return *current; }
void set_waiter(Waiter* w) { current = w ? w : &poll_waiter; }

int add_background_source(BackgroundSource source) {
    int id = next_id++;
    sources().emplace(id, std::move(source));
    return id;
}

void remove_background_source(int id) { sources().erase(id); }

int add_before_wait_hook(std::function<void()> hook) {
    int id = next_id++;
    hooks().emplace(id, std::move(hook));
    return id;
}

void remove_before_wait_hook(int id) { hooks().erase(id); }

void run_before_wait_hooks() {
    for (auto& [id, hook] : hooks()) hook();
}

void wake_by(double reading) {
    if (reading < hooks_wake) hooks_wake = reading;
}

bool wait_for(std::vector<pollfd>& fds, double deadline) {
    const std::size_t own = fds.size();
    WaitListInUse in_use;
    auto& all = (*in_use).all;
    auto& ids = (*in_use).ids;
    for (;;) {
        hooks_wake = NoDeadline;
        run_before_wait_hooks();
        const double until = std::min(deadline, hooks_wake);
        all.assign(fds.begin(), fds.end());
        ids.clear();
        for (auto& [id, src] : sources()) {
            all.push_back(pollfd{src.fd, src.events, 0});
            ids.push_back(id);
        }
        int n = waiter().wait(all, until);
        bool own_ready = false;
        for (std::size_t i = 0; i < own; ++i) {
            fds[i].revents = all[i].revents;
            if (all[i].revents) own_ready = true;
        }
        // Service background sources; a source may add or remove sources.
        for (std::size_t i = own; i < all.size(); ++i) {
            if (!all[i].revents) continue;
            auto it = sources().find(ids[i - own]);
            if (it != sources().end()) {
                auto service = it->second.service;
                service(all[i].revents);
            }
        }
        if (own_ready) return true;
        if (clock().now() >= deadline) return false;
        if (n == 0 && until < deadline) continue;  // a hook's own wake-up
        if (n == 0) return false;
        // Only background work happened. A wait for input goes back to its
        // caller, since a source may have queued keys; a pause sleeps on.
        if (own == 0 && !input_wait_active()) continue;
        return false;
    }
}

void sleep_until(double deadline) {
    std::vector<pollfd> none;
    while (clock().now() < deadline) {
        wait_for(none, deadline);
    }
}

InputWait::InputWait() { ++input_waits; }
InputWait::~InputWait() { --input_waits; }
bool input_wait_active() { return input_waits > 0; }

ProgramWait::ProgramWait() { ++program_waits; }
ProgramWait::~ProgramWait() { --program_waits; }
bool program_wait_active() { return program_waits > 0; }

}  // namespace kestrel::platform
