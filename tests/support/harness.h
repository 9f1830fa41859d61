// Whole sessions in-process: a manual clock that jumps to the next deadline
// when the door waits (and whose time of day a step can move alone, as a
// clock set by hand), a scripted local keyboard, and a serial pair whose far
// end the script reads, writes and hangs up.
//
// A script is a list of steps run whenever the door is about to sleep. Each
// step either waits for the caller's screen to show a text, puts input in
// (caller bytes, sysop keys, a hang-up), or lets time pass. When the script
// is used up the caller stays silent and time goes on, so the door's own
// supervision ends the session.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/wait.h"

namespace testsupport {

class Session;

struct Step {
    enum class Kind { Expect, Type, Key, Pass, HangUp, Call, Answer };
    Kind kind;
    std::string text;
    double seconds = 0;
    std::function<void(Session&)> call;
};

// Step builders.
Step expect(std::string text);  // the caller's screen shows text (escape sequences aside), after the last expect
Step type(std::string bytes);   // the caller types bytes
Step key(std::string key);      // the sysop presses a local key (a character or NUL + scan code)
Step pass(double seconds);      // this much time passes with nobody typing
Step hang_up();                 // the caller hangs up
Step call(std::function<void(Session&)> fn);  // runs fn when the door next waits
// Runs fn at the door's next wait of any kind, such as its wait for the
// answers of the caller's terminal before the first screen.
Step answer(std::function<void(Session&)> fn);

class Session {
public:
    // remote: the caller's line is a socket pair handed over as KESTREL_COM1.
    explicit Session(bool remote = true);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    kestrel::platform::ManualClock& clock() { return clock_; }

    // Runs door() through kestrel::run_door with these arguments after the
    // program name; returns its exit status.
    int run(void (*door)(), const std::vector<std::string>& args, std::vector<Step> script);

    // Sets the toolkit up the way INITIALIZE leaves it for a caller, without
    // drop files: the line open on the socket pair (remote), display on.
    void begin_terminal(bool ansi = true);
    // Runs body with the script; returns the exit status when the body ends
    // the program, -1 when it returns.
    int run_block(const std::function<void()>& body, std::vector<Step> script = {});

    // Everything the caller has received so far (raw bytes).
    const std::string& caller_output();
    // The caller's output with escape sequences removed.
    std::string caller_text();
    // Bytes received since the last call of take_output().
    std::string take_output();

    // The far end of the line, for tests that drive it themselves.
    int caller_fd() const { return far_; }
    int line_fd() const { return near_; }
    const std::string& line_spec() const { return spec_; }

    // Failures of the script (an expected text that never came, a door that
    // would wait forever).
    const std::vector<std::string>& problems() const { return problems_; }

    // Time that passed on the manual clock since the last run began.
    double elapsed() { return clock_.now() - start_; }

    // Called by the waiter when the door is about to sleep. Returns true when
    // it put input in.
    bool idle(double deadline, bool watching);

private:
    void drain();

    kestrel::platform::ManualClock clock_;
    std::unique_ptr<kestrel::platform::Waiter> waiter_;
    int near_ = -1;
    int far_ = -1;
    std::string spec_;
    std::string output_;
    bool flushing_ = false;  // drain() is flushing the door's line
    std::size_t taken_ = 0;
    std::size_t expect_from_ = 0;
    std::vector<Step> script_;
    std::size_t next_ = 0;
    double pass_until_ = -1;
    double start_ = 0;
    std::vector<std::string> problems_;
};

// Escape sequences and control bytes other than CR, LF, BS removed.
std::string strip_ansi(const std::string& bytes);

}  // namespace testsupport
