/*
 * Runs a door in the test's own thread against a scripted caller and a manual clock. When the door
 * waits, ScriptWaiter polls its descriptors, then asks Session::idle for the next script step, and
 * jumps the clock to the deadline if the script has nothing to give. Door output crosses a socket
 * pair into output_, where Expect steps search it. A Session installs its clock and waiter
 * process-wide, so two must not be alive at once.
 */
#include "support/harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "core/state.h"
#include "door/run_door.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "support/terminal_setup.h"

namespace testsupport {

namespace kp = kestrel::platform;

namespace {

class ScriptWaiter final : public kp::Waiter {
public:
    explicit ScriptWaiter(Session& s) : session_(s) {}

    int wait(std::vector<pollfd>& fds, double deadline) override {
        // A program (a transfer) runs in real time: so does the clock while
        // the door waits on it, and the script waits too.
        if (kp::program_wait_active()) return real_wait(fds, deadline);
        for (int rounds = 0; rounds < 100000; ++rounds) {
            int n = ::poll(fds.data(), fds.size(), 0);
            if (n > 0) {
                // A door that keeps waking on the same ready descriptor
                // without taking anything from it would spin for ever.
                if (++ready_in_a_row_ > 1000000) throw std::runtime_error("the door spins on a ready descriptor");
                return n;
            }
            ready_in_a_row_ = 0;
            if (session_.clock().now() >= deadline) return 0;
            // Input or time went in: let the door look before the script goes on.
            if (session_.idle(deadline, kp::input_wait_active())) {
                // Socket input shows up in this poll. A local key or a Pass step can give 0 before
                // the deadline, so 0 does not prove that the deadline has come.
                n = ::poll(fds.data(), fds.size(), 0);
                return n > 0 ? n : 0;
            }
            if (deadline >= kp::NoDeadline) {
                // Nothing will ever wake the door: end the run.
                throw std::runtime_error("the door waits for ever");
            }
            // At 10.0 with a deadline of 12.5 the clock moves 2.5 in one go, and no real time is
            // spent.
            session_.clock().advance(deadline - session_.clock().now());
            return 0;
        }
        throw std::runtime_error("the script does not let the door go on");
    }

private:
    // A lock another open file holds is waited for on the manual clock: it
    // jumps to the deadline, as a pause does.
    int lock(int fd, short type, long start, long len, double deadline) override {
        if (kp::program_wait_active()) return kp::Waiter::lock(fd, type, start, len, deadline);
        // F_OFD_SETLK requires l_pid to be 0, which the empty braces see to.
        struct flock fl {};
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = len;
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
        if (errno != EAGAIN && errno != EACCES) return errno;
        // With watching false only an Answer step can run. The lock is not tried again here:
        // EAGAIN goes back even if that step released it.
        session_.idle(deadline, false);
        const double now = session_.clock().now();
        if (deadline < kp::NoDeadline && now < deadline) session_.clock().advance(deadline - now);
        return EAGAIN;
    }

    // The script reads the caller's side in this thread: a write never
    // waits in the kernel, the door polls for room through wait().
    long write(int, const char*, std::size_t, double) override {
        errno = EAGAIN;
        return -1;
    }

    int real_wait(std::vector<pollfd>& fds, double deadline) {
        auto& clk = session_.clock();
        double left = deadline - clk.now();
        // The added millisecond rounds up: 0.0004 s left gives 1 ms, not a poll that returns at
        // once and spins. Above 60 s the wait is cut to 60000 ms, which also keeps a huge deadline
        // out of the cast.
        int ms = left <= 0 ? 0 : left > 60 ? 60000 : static_cast<int>(left * 1000) + 1;
        timespec before{}, after{};
        clock_gettime(CLOCK_MONOTONIC, &before);
        int n = ::poll(fds.data(), fds.size(), ms);
        clock_gettime(CLOCK_MONOTONIC, &after);
        clk.advance(static_cast<double>(after.tv_sec - before.tv_sec) +
                    static_cast<double>(after.tv_nsec - before.tv_nsec) * 1e-9);
        return n < 0 ? 0 : n;
    }

    Session& session_;
    long ready_in_a_row_ = 0;
};

}  // namespace

Step expect(std::string text) { return Step{Step::Kind::Expect, std::move(text), 0, {}}; }
Step type(std::string bytes) { return Step{Step::Kind::Type, std::move(bytes), 0, {}}; }
Step key(std::string k) { return Step{Step::Kind::Key, std::move(k), 0, {}}; }
Step pass(double seconds) { return Step{Step::Kind::Pass, {}, seconds, {}}; }
Step hang_up() { return Step{Step::Kind::HangUp, {}, 0, {}}; }
Step call(std::function<void(Session&)> fn) { return Step{Step::Kind::Call, {}, 0, std::move(fn)}; }
Step answer(std::function<void(Session&)> fn) { return Step{Step::Kind::Answer, {}, 0, std::move(fn)}; }

Session::Session(bool remote) {
    waiter_ = std::make_unique<ScriptWaiter>(*this);
    kp::set_clock(&clock_);
    kp::set_waiter(waiter_.get());
    kestrel::detail::reset_all();
    kestrel::detail::io_config().use_terminal = false;
    kestrel::detail::io_config().use_system_log = false;
    if (remote) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
        near_ = sv[0];
        far_ = sv[1];
        // drain() reads until the socket is empty in the thread that also runs the door, so a
        // blocking far end would hang the test there.
        fcntl(far_, F_SETFL, fcntl(far_, F_GETFL) | O_NONBLOCK);
        spec_ = "fd:" + std::to_string(near_);
        setenv("KESTREL_COM1", spec_.c_str(), 1);
    }
    start_ = clock_.now();
}

// Script problems become test failures here, so a test need not check them itself. The toolkit is
// reset while the clock and waiter are still installed; both pointers are then cleared because the
// objects behind them die with this Session.
Session::~Session() {
    for (const auto& p : problems_) ADD_FAILURE() << "script: " << p;
    kestrel::detail::reset_all();
    kp::set_waiter(nullptr);
    kp::set_clock(nullptr);
    if (near_ >= 0) ::close(near_);
    if (far_ >= 0) ::close(far_);
    unsetenv("KESTREL_COM1");
}

// output_ and expect_from_ carry over from an earlier run on the same Session, so new Expect steps
// match only text after the last one found.
int Session::run(void (*door)(), const std::vector<std::string>& args, std::vector<Step> script) {
    script_ = std::move(script);
    next_ = 0;
    start_ = clock_.now();
    std::vector<std::string> words{"door"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int status = -1;
    try {
        status = kestrel::run_door(static_cast<int>(words.size()), argv.data(), door);
    } catch (const std::exception& e) {
        problems_.push_back(e.what());
        kestrel::detail::reset_all();
    }
    drain();
    std::string text = strip_ansi(output_);
    // A door can end without waiting again, so Expect steps not yet reached are matched in order
    // against the final output; other unused steps are dropped. A failed Expect in idle() has
    // already moved next_ to the end, so it is not reported twice.
    for (std::size_t i = next_; i < script_.size(); ++i) {
        if (script_[i].kind != Step::Kind::Expect) continue;
        auto at = text.find(script_[i].text, expect_from_);
        if (at == std::string::npos) {
            problems_.push_back("never shown: \"" + script_[i].text + "\"");
        } else {
            expect_from_ = at + script_[i].text.size();
        }
    }
    return status;
}

void Session::begin_terminal(bool ansi) { begin_test_terminal(near_ >= 0 ? spec_ : std::string(), ansi, "Test"); }

int Session::run_block(const std::function<void()>& body, std::vector<Step> script) {
    script_ = std::move(script);
    next_ = 0;
    start_ = clock_.now();
    int status = -1;
    try {
        body();
    } catch (const kestrel::ProgramEnd& end) {
        // Other exceptions, such as those ScriptWaiter throws, pass through to the test, whereas
        // run() records them as problems.
        status = end.status;
    }
    drain();
    return status;
}

void Session::drain() {
    if (far_ < 0) return;
    auto& l = kestrel::detail::line();
    // A flush that finds the line full waits, and its wait drains the line
    // again: that drain only reads.
    if (!flushing_ && l.is_open() && l.pending_output() > 0) {
        flushing_ = true;
        static_cast<void>(l.flush());  // what a deaf line keeps is not the test's
        flushing_ = false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(far_, buf, sizeof buf);
        if (n <= 0) break;
        output_.append(buf, static_cast<std::size_t>(n));
    }
}

const std::string& Session::caller_output() {
    drain();
    return output_;
}

std::string Session::caller_text() { return strip_ansi(caller_output()); }

// taken_ counts raw bytes and expect_from_ counts stripped characters, so taking output does not
// move the place where Expect steps search.
std::string Session::take_output() {
    drain();
    std::string out = output_.substr(taken_);
    taken_ = output_.size();
    return out;
}

// watching tells that the door waits for input. In other waits, such as a pause, only an Answer
// step at the head of the script runs, so typed input is not used up too early. False lets the
// waiter jump to the deadline.
bool Session::idle(double deadline, bool watching) {
    drain();
    if (next_ < script_.size() && script_[next_].kind == Step::Kind::Answer) {
        // next_ moves on before the function runs, so a wait inside that function meets the
        // following step and not this one again.
        script_[next_++].call(*this);
        return true;
    }
    if (!watching) return false;
    while (next_ < script_.size()) {
        Step& s = script_[next_];
        switch (s.kind) {
        case Step::Kind::Expect: {
            std::string text = strip_ansi(output_);
            auto at = text.find(s.text, expect_from_);
            if (at == std::string::npos) {
                std::string tail = text.substr(expect_from_ < text.size() ? expect_from_ : text.size());
                if (tail.size() > 400) tail = tail.substr(tail.size() - 400);
                problems_.push_back("expected \"" + s.text + "\" but the door waits after: \"" + tail + "\"");
                // The door waits for input with the text still unshown, so the rest of the script
                // is dropped and the caller hung up, which lets the door end by itself.
                next_ = script_.size();
                if (far_ >= 0) {
                    ::close(far_);
                    far_ = -1;
                }
                return true;
            }
            // A match at 40 of a 6-character text sets 46, so the same prompt must be shown again
            // to satisfy a second Expect.
            expect_from_ = at + s.text.size();
            ++next_;
            continue;
        }
        case Step::Kind::Type:
            if (far_ >= 0) (void)!::write(far_, s.text.data(), s.text.size());
            ++next_;
            return true;
        case Step::Kind::Key:
            kestrel::detail::push_local_key(s.text);
            ++next_;
            return true;
        case Step::Kind::HangUp:
            if (far_ >= 0) {
                ::close(far_);
                far_ = -1;
            }
            ++next_;
            return true;
        case Step::Kind::Call:
        case Step::Kind::Answer:
            ++next_;
            s.call(*this);
            return true;
        // A pass can span several waits, and pass_until_ keeps its end between them. Pass 10 begun
        // at 100 ends at 110: a wait with deadline 104 moves the clock to 104, one with deadline
        // 115 moves it to 110, and the next wait goes on to the following step.
        case Step::Kind::Pass: {
            double now = clock_.now();
            if (pass_until_ < 0) pass_until_ = now + s.seconds;
            if (now >= pass_until_) {
                pass_until_ = -1;
                ++next_;
                continue;
            }
            double to = pass_until_ < deadline ? pass_until_ : deadline;
            clock_.advance(to - now);
            return true;
        }
        }
    }
    return false;
}

std::string strip_ansi(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 27) {
            if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
                // Skips to the final byte of the sequence, so ESC[1;36mHi leaves Hi. A sequence
                // cut off at the end of the bytes adds nothing, which keeps earlier offsets valid
                // when the rest arrives.
                std::size_t j = i + 2;
                while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E)) ++j;
                // ANSI music runs to its shift-out.
                if (j < bytes.size() && bytes[j] == 'M' && j == i + 2) {
                    while (j < bytes.size() && bytes[j] != 14) ++j;
                }
                i = j;
            } else {
                ++i;
            }
            continue;
        }
        // c is unsigned so that bytes from 128 up, negative in a signed char, are kept.
        if (c >= 32 || c == '\r' || c == '\n' || c == '\b') out += static_cast<char>(c);
    }
    return out;
}

}  // namespace testsupport
