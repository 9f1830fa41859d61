// Fixture for the start-up steps: a scratch directory, a manual clock that
// jumps over every wait, the drop-file writer, and a way to see which failure
// a step ended with.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "core/state.h"
#include "door/run_door.h"
#include "dropfiles/dropfiles.h"
#include "exit/exit_state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "platform/wait.h"
#include "session/session_state.h"
#include "support/fixtures.h"

namespace sessiontest {

// Every wait ends at once with the clock moved on to its deadline.
class JumpWaiter final : public kestrel::platform::Waiter {
public:
    explicit JumpWaiter(kestrel::platform::ManualClock& c) : clock_(c) {}
    int wait(std::vector<pollfd>&, double deadline) override {
        ++waits;
        if (deadline < kestrel::platform::NoDeadline && deadline > clock_.now())
            clock_.advance(deadline - clock_.now());
        if (on_wait) on_wait();
        return 0;
    }
    int waits = 0;
    std::function<void()> on_wait;

private:
    kestrel::platform::ManualClock& clock_;
};

// Sets an environment variable (nullptr: removes it) for its lifetime.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct Ending {
    bool ended = false;
    int status = 0;
    int16_t code = 0;
    kestrel::detail::Site site = kestrel::detail::Site::None;
};

class StepTest : public ::testing::Test {
protected:
    StepTest() {
        kestrel::detail::io_config().use_terminal = false;
        kestrel::detail::io_config().use_system_log = false;
        clock.set(1994, 3, 14, 12, 0, 0);
        kestrel::platform::set_clock(&clock);
        kestrel::platform::set_waiter(&waiter);
        kestrel::SB.NOW = 12 * 3600.0;
        kestrel::SB.PROGB = "TESTDOOR.";
        kestrel::SB.PROGNAME = "Test Door";
    }
    ~StepTest() override {
        kestrel::detail::reset_all();
        kestrel::platform::set_waiter(nullptr);
        kestrel::platform::set_clock(nullptr);
    }

    // Writes the drop files of caller into the scratch directory and points
    // the toolkit at its PCBOARD.SYS.
    dropfiles::Written drop(const dropfiles::Caller& caller) {
        auto w = dropfiles::write_files(caller, dir.path());
        kestrel::detail::session_state.PCBSYSPATH = w.pcboard_sys;
        return w;
    }

    // Runs step; tells whether it ended the program, and with which failure.
    static Ending run(const std::function<void()>& step) {
        Ending e;
        try {
            step();
        } catch (const kestrel::ProgramEnd& end) {
            e.ended = true;
            e.status = end.status;
            e.code = kestrel::detail::exit_state.ERRCODE;
            e.site = kestrel::detail::exit_state.ERRSITE;
        }
        return e;
    }

    // The local screen's text, rows joined by line ends.
    static std::string screen_text() {
        std::string text;
        for (int row = 1; row <= 25; ++row) {
            auto cells = kestrel::detail::screen().row_text(row);
            text.append(cells.begin(), cells.end());
            text += '\n';
        }
        return text;
    }

    static bool on_screen(const std::string& text) { return screen_text().find(text) != std::string::npos; }

    testsupport::ScratchDir dir;
    kestrel::platform::ManualClock clock;
    JumpWaiter waiter{clock};
};

}  // namespace sessiontest
