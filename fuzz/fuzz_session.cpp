/*
 * Runs door code in-process against a simulated caller and a clock that moves only when told to.
 * Run installs its clock and waiter, and for a remote caller makes a socket pair whose near end
 * the door uses. When the door waits, FuzzWaiter polls, lets Run::idle() play the caller, and only
 * then jumps to the deadline. A wait that nothing can end throws EndlessWait, which Run::block()
 * catches along with the toolkit's own exceptions.
 */
#include "fuzz_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/state.h"
#include "door/run_door.h"
#include "io/io.h"
#include "kestrel/failure.h"
#include "kestrel/kestrel.h"
#include "support/terminal_setup.h"

namespace fuzzsupport {

using testsupport::begin_test_terminal;

namespace kp = kestrel::platform;
namespace fs = std::filesystem;

namespace {

// Has no base class, so a handler for std::exception does not catch it on its way to Run::block().
struct EndlessWait {};

class FuzzWaiter final : public kp::Waiter {
public:
    explicit FuzzWaiter(Run& run) : run_(run) {}

    // Never sleeps, since poll gets a zero timeout. With the clock at 10 and a deadline of 15, a
    // quiet line moves the clock by 5 and returns 0, a timeout. The round limit ends a wait that
    // idle() keeps prolonging.
    int wait(std::vector<pollfd>& fds, double deadline) override {
        for (int rounds = 0; rounds < 10000; ++rounds) {
            int n = ::poll(fds.data(), fds.size(), 0);
            if (n > 0) return n;
            if (run_.idle()) continue;
            if (deadline >= kp::NoDeadline) throw EndlessWait{};
            double now = run_.clock().now();
            if (deadline > now) run_.clock().advance(deadline - now);
            return 0;
        }
        throw EndlessWait{};
    }

private:
    Run& run_;
};

}  // namespace

const std::string& scratch() {
    // The static initializer runs once per process, so the directory change happens once too.
    static const std::string dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "kestrel-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        if (::chdir(tmpl.c_str()) != 0) std::abort();
        return tmpl;
    }();
    return dir;
}

void clean() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch(), ec)) fs::remove_all(entry.path(), ec);
}

void write_file(const std::string& name, std::string_view bytes) {
    std::ofstream out(fs::path(scratch()) / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> split(std::string_view data, char sep, std::size_t parts) {
    std::vector<std::string> out;
    while (out.size() + 1 < parts) {
        auto at = data.find(sep);
        if (at == std::string_view::npos) break;
        out.emplace_back(data.substr(0, at));
        data.remove_prefix(at + 1);
    }
    out.emplace_back(data);
    // Pads with empty strings, so callers may index every part: "a,b" in 4 parts gives "a", "b",
    // "", "".
    out.resize(parts);
    return out;
}

Run::Run(bool remote) {
    scratch();
    // The caller hangs up when the input is used up; the door's next write
    // must meet EPIPE, as on a real line, not end the fuzzer.
    ::signal(SIGPIPE, SIG_IGN);
    waiter_ = std::make_unique<FuzzWaiter>(*this);
    kp::set_clock(&clock_);
    kp::set_waiter(waiter_.get());
    kestrel::detail::reset_all();
    kestrel::detail::io_config().use_terminal = false;
    kestrel::detail::io_config().use_system_log = false;
    if (remote) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
        near_ = sv[0];
        far_ = sv[1];
        ::fcntl(far_, F_SETFL, ::fcntl(far_, F_GETFL) | O_NONBLOCK);
        spec_ = "fd:" + std::to_string(near_);
        ::setenv("KESTREL_COM1", spec_.c_str(), 1);
    }
}

Run::~Run() {
    // The reset comes while the clock and waiter are still installed; both pointers are then
    // cleared before the members they point to are destroyed.
    kestrel::detail::reset_all();
    kp::set_waiter(nullptr);
    kp::set_clock(nullptr);
    if (near_ >= 0) ::close(near_);
    if (far_ >= 0) ::close(far_);
    ::unsetenv("KESTREL_COM1");
}

void Run::begin_terminal(bool ansi) { begin_test_terminal(near_ >= 0 ? spec_ : std::string(), ansi, "Fuzz"); }

// A body that returns normally also gives -1; only ProgramEnd carries a status.
int Run::block(const std::function<void()>& body) {
    try {
        body();
    } catch (const kestrel::ProgramEnd& end) {
        return end.status;
    } catch (const kestrel::Failure&) {
    } catch (const EndlessWait&) {
    }
    return -1;
}

bool Run::idle() {
    if (far_ < 0) return false;
    char buf[65536];
    bool changed = false;
    while (::read(far_, buf, sizeof buf) > 0) changed = true;
    // At most 4096 bytes go out per call, so 10000 typed bytes need at least three. The hang-up
    // waits for a later call, once all are sent.
    if (sent_ < typed_.size()) {
        ssize_t n = ::write(far_, typed_.data() + sent_, std::min<std::size_t>(typed_.size() - sent_, 4096));
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            return true;
        }
        return changed;
    }
    ::close(far_);
    far_ = -1;
    return true;
}

}  // namespace fuzzsupport
