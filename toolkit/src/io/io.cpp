#include "io/io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/state.h"
#include "kestrel/channels.h"
#include "kestrel/failure.h"
#include "kestrel/kestrel.h"
#include "kestrel/signal_hold.h"
#include "platform/ansi_parser.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/keyboard.h"
#include "platform/log_text.h"
#include "platform/renderer.h"
#include "platform/signals.h"
#include "platform/wait.h"

namespace kestrel::detail {

namespace {

struct Io {
    platform::ScreenModel screen;
    platform::AnsiParser parser{screen};
    std::unique_ptr<platform::Renderer> renderer;
    std::unique_ptr<platform::TtyKeyboard> tty_keys;
    platform::QueueKeyboard queued_keys;
    platform::SerialLine line;
    platform::LogText log_text;
    bool copy_to_log = false;
    platform::EscapeFilter escapes;
    double last_render = 0;
    uint64_t rendered_generation = 0;
    bool drawn_since_sleep = false;  // a frame was drawn since the door last slept
    double key_glanced_at = -1e9;
    int render_hook = 0;
    int signal_source = 0;
    bool terminal_refused = false;  // told once; not tried again
    int16_t scroll_bottom = 23;
};

Io* io_ptr = nullptr;

[[gnu::noinline]] Io& make_io() {
    io_ptr = new Io;
    return *io_ptr;
}

// Asked for many times a line: the usual path stays inline.
Io& io() { return io_ptr ? *io_ptr : make_io(); }

IoConfig config;

// Read by the fatal-signal handler too.
std::atomic<const ConsoleWatcher*> watcher{nullptr};

volatile sig_atomic_t hangup_flag = 0;

void on_hangup(int) {
    hangup_flag = 1;
    platform::signal_wake();
}

// A new window size is drawn before the next wait; this only ends the current one.
void on_resize(int) { platform::signal_wake(); }

void on_fatal(int sig) {
    if (const ConsoleWatcher* w = watcher.load()) w->signal_cleanup();
    platform::emergency_terminal_restore();
    platform::emergency_keyboard_restore();
    platform::die_of_signal(sig);
}

bool stderr_is_log() {
    static const bool log = !platform::is_terminal(2);
    return log;
}

// Without a sysop screen, console lines go to standard error while the caller's
// line is not open, or while start-up or a failure report copies them there.
// A local caller's screens are not the log's: only the copied lines are.
bool console_on_stderr() {
    Io& d = io();
    return !d.renderer && (d.copy_to_log || (!d.line.is_open() && SB.LOCAL == 0)) && stderr_is_log();
}

// A line on standard error as the console-to-log path writes it: a text
// quoted from a drop file or a setting keeps none of its escape sequences or
// control bytes (C0, DEL, and no C1 such as the 8-bit CSI either: its bytes
// are code page 437 characters, written as UTF-8).
void write_stderr_line(const std::string& text) {
    std::string line = platform::LogText().feed(text);
    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
    line += "\n";
    (void)platform::write_to(2, line);
}

// What the sysop at the terminal is told about the console, on standard error.
void tell_sysop(const std::string& text) {
    write_stderr_line(std::string(program_invocation_short_name) + ": " + text);
}

// Before the door sleeps the console is brought up to date, but at most once
// per RenderGap: a change sooner than that is drawn at a wake-up of its own,
// so that the caller's echo is on its way before the sysop's screen is drawn.
// A frame begun since the last sleep is finished at once.
constexpr double RenderGap = 0.04;

void render_before_wait() {
    Io& d = io();
    if (!d.renderer) return;
    const double due = d.last_render + RenderGap;
    if (d.screen.generation() != d.rendered_generation && platform::clock().now() < due && !d.drawn_since_sleep) {
        platform::wake_by(due);
        return;
    }
    console_render();
    d.drawn_since_sleep = false;
}

}  // namespace

IoConfig& io_config() { return config; }

void console_open() {
    Io& d = io();
    if (!d.render_hook) d.render_hook = platform::add_before_wait_hook(render_before_wait);
}

void console_attach_terminal(bool caller_on_stdio) {
    Io& d = io();
    if (d.renderer || !config.use_terminal || caller_on_stdio) return;
    if (d.terminal_refused) return;
    const char* without = "the door runs without a console; kestrel-monitor shows it from another terminal.";
    if (!platform::is_terminal(0) || !platform::is_terminal(1)) {
        // Said only to a sysop at a terminal, not into a BBS's door log.
        if (platform::is_terminal(2))
            tell_sysop(std::string("standard input and output are not both a terminal, so ") + without);
        d.terminal_refused = true;
        return;
    }
    d.renderer = platform::make_terminal_renderer(0, 1, [](const std::string& note) { tell_sysop(note + "."); });
    if (!d.renderer) {
        d.terminal_refused = true;
        tell_sysop(without);
        // The screen cannot be drawn there, but the sysop's keys still work.
        d.tty_keys = std::make_unique<platform::TtyKeyboard>(0, true);
        return;
    }
    d.tty_keys = std::make_unique<platform::TtyKeyboard>(0);
    d.renderer->render(d.screen);
}

bool console_has_terminal() { return io().renderer != nullptr; }

platform::ScreenModel& screen() { return io().screen; }

int16_t console_scroll_bottom() { return io().scroll_bottom; }

void set_console_scroll_bottom(int16_t row) { io().scroll_bottom = row; }

void watch_console(const ConsoleWatcher* w) { watcher.store(w); }

namespace {

// Plain lines (count of them; wide, one of 80 or more) skip the parser.
void console_feed(std::string_view bytes, int count, bool wide) {
    if (bytes.empty()) return;
    Io& d = io();
    if (config.console_copy) config.console_copy->append(bytes);
    // Text scrolls inside the door's window; the status lines below stay.
    d.screen.set_scroll_bottom(d.scroll_bottom);
    if (count > 0 && d.parser.in_ground()) {
        d.screen.put_lines(bytes, count, wide);
    } else {
        d.parser.feed(bytes);
    }
    if (const ConsoleWatcher* w = watcher.load()) w->written();
    if (d.renderer) {
        double now = platform::clock().now();
        if (now - d.last_render > RenderGap) console_render();
    } else if (console_on_stderr()) {
        // Without a sysop screen, start-up messages still reach the sysop
        // through the BBS's log of the door's error output, as plain text.
        std::string plain = d.log_text.feed(bytes);
        if (!plain.empty()) (void)platform::write_to(2, plain);
    }
}

}  // namespace

void console_write(std::string_view bytes) { console_feed(bytes, 0, false); }

void console_write_lines(std::string_view lines, int count, bool wide) { console_feed(lines, count, wide); }

void console_copy_to_log(bool on) { io().copy_to_log = on; }

void sysop_line(const std::string& text) {
    const bool shown = console_on_stderr() || (io().renderer && platform::is_terminal(2));
    console_write(text + "\r\n");
    if (shown) return;
    write_stderr_line(text);
}

void console_render() {
    Io& d = io();
    if (!d.renderer) return;
    d.renderer->render(d.screen);
    d.last_render = platform::clock().now();
    d.rendered_generation = d.screen.generation();
    d.drawn_since_sleep = true;
}

void console_suspend() {
    if (io().renderer) io().renderer->suspend(io().screen);
    if (io().tty_keys) io().tty_keys->suspend();
}

void console_resume() {
    if (io().tty_keys) io().tty_keys->resume();
    if (io().renderer) {
        io().renderer->resume();
        console_render();
    }
}

bool poll_local_key(std::string& key) {
    Io& d = io();
    if (d.tty_keys && d.tty_keys->read_key(key)) return true;
    return d.queued_keys.read_key(key);
}

bool glance_local_key(std::string& key) {
    Io& d = io();
    if (d.tty_keys) {
        const double now = platform::clock().now();
        if (now - d.key_glanced_at >= KeyGlanceTime) {
            d.key_glanced_at = now;
            if (d.tty_keys->read_key(key)) return true;
        } else if (d.tty_keys->read_held_key(key)) {
            return true;
        }
    }
    return d.queued_keys.read_key(key);
}

void push_local_key(const std::string& key) { io().queued_keys.push(key); }

bool local_key_waiting() { return !io().queued_keys.empty(); }

platform::SerialLine& line() { return io().line; }

platform::EscapeFilter& caller_escapes() { return io().escapes; }

void wait_input(double deadline, bool watch_line, bool for_input, bool flush) {
    Io& d = io();
    if (!d.queued_keys.empty()) return;
    std::vector<pollfd> fds;
    const bool keys_watched = d.tty_keys != nullptr;
    if (keys_watched) {
        fds.push_back(pollfd{d.tty_keys->fd(), POLLIN, 0});
        double esc = d.tty_keys->deadline();
        if (esc < deadline) deadline = esc;
    }
    const bool line_watched = watch_line && d.line.is_open();
    if (line_watched) {
        // What the kernel holds wakes the wait at once: no read before it.
        if (d.line.input_held()) return;
        fds.push_back(pollfd{d.line.input_fd(), POLLIN, 0});
        // A modem's carrier line gives no event: look at it every second.
        if (d.line.has_modem_lines()) deadline = std::min(deadline, platform::clock().now() + 1.0);
    }
    if (flush && d.line.is_open() && d.line.pending_output() > 0) {
        if (!d.line.flush().ok()) return;  // the next write reports it
    }
    if (for_input) {
        platform::InputWait marker;
        platform::wait_for(fds, deadline);
    } else {
        platform::wait_for(fds, deadline);
    }
    // What the wait saw is used at once: a caller's key is read without
    // another look at the line, and a quiet keyboard is not asked again.
    d.line.waited(line_watched ? fds.back().revents : short{0});
    if (keys_watched && fds.front().revents == 0) d.tty_keys->mark_quiet();
    d.key_glanced_at = -1e9;
}

void io_shutdown() {
    const ConsoleWatcher* w = watcher.load();
    if (w) w->stop();
    Io& d = io();
    if (d.line.is_open()) d.line.close_keep_dtr();
    channels::close_all();
    if (d.renderer) {
        // Its last screen stays in view, as the PC's did when a door ended.
        d.renderer->shutdown(&d.screen);
        d.renderer.reset();
    }
    if (w)
        for (const auto& text : w->terminal_notes()) (void)platform::write_to(2, text);
    d.tty_keys.reset();
    if (d.render_hook) platform::remove_before_wait_hook(d.render_hook);
    if (d.signal_source) platform::remove_background_source(d.signal_source);
    delete io_ptr;
    io_ptr = nullptr;
    hangup_flag = 0;
}

namespace {

// Signals that end the door the way a hang-up does. The first four are always
// taken; the others only when nothing else claimed them before the door
// started. SIGINT and SIGQUIT started ignored (a background job) stay so.
constexpr int ending_signals[] = {SIGHUP,    SIGTERM, SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};

bool takes_ending_signal(int sig) {
    using platform::SignalSetting;
    SignalSetting now{};
    platform::SignalHandler handler = nullptr;
    if (!platform::signal_setting(sig, now, handler)) return false;
    if (sig == SIGHUP || sig == SIGTERM || handler == on_hangup) return true;
    if (sig == SIGINT || sig == SIGQUIT) return now != SignalSetting::Ignored;
    return now == SignalSetting::Default;
}

int hold_depth = 0;
unsigned long hold_generation = 0;
platform::SignalMask mask_before_hold;

void restore_mask() { platform::restore_signal_mask(mask_before_hold); }

}  // namespace

void install_signal_handling() {
    const bool woken = platform::open_signal_wake();
    for (int sig : ending_signals)
        if (takes_ending_signal(sig)) platform::set_signal_handler(sig, on_hangup);
    platform::set_signal_handler(SIGWINCH, on_resize, {.restart = true});
    // A write to a closed line or past the file size limit fails and is
    // reported like any other failed write.
    platform::ignore_signal(SIGPIPE);
    platform::ignore_signal(SIGXFSZ);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        platform::set_signal_handler(sig, on_fatal, {.once = true});
    Io& d = io();
    if (woken && !d.signal_source) {
        d.signal_source = platform::add_background_source({platform::signal_wake_fd(), POLLIN, [](short) {
                                                               platform::drain_signal_wake();
                                                               if (hangup_flag) line().mark_lost();
                                                           }});
    }
}

bool hangup_signalled() { return hangup_flag != 0; }

unsigned long hold_signals() {
    if (hold_depth++ == 0) {
        // A fault of the program itself cannot wait.
        platform::hold_all_signals(mask_before_hold);
    }
    return hold_generation;
}

void release_signals(unsigned long generation) {
    if (generation != hold_generation || hold_depth == 0) return;
    if (--hold_depth == 0) restore_mask();
}

void lift_signal_holds() {
    if (hold_depth == 0) return;
    hold_depth = 0;
    ++hold_generation;
    restore_mask();
}

}  // namespace kestrel::detail

namespace kestrel {

SignalHold::SignalHold() : generation_(detail::hold_signals()) {}

SignalHold::~SignalHold() { detail::release_signals(generation_); }

}  // namespace kestrel
