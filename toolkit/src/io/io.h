// The toolkit's handle on the platform layer: the console (channel 4) with its
// screen model and renderer, the local keyboard, and the caller's line
// (channel 3).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/escape_filter.h"
#include "platform/screen_model.h"
#include "platform/serial_line.h"

namespace kestrel::detail {

struct IoConfig {
    // May the console take the sysop's terminal? Tests say no.
    bool use_terminal = true;
    // May a failure that cannot be logged go to the system log? Tests say no.
    bool use_system_log = true;
    // Tests: a copy of every byte written to the console.
    std::string* console_copy = nullptr;
};
IoConfig& io_config();

// Console
void console_open();
// Shows the console on the sysop's terminal when there is one and the caller
// is not on standard input and output.
void console_attach_terminal(bool caller_on_stdio);
bool console_has_terminal();
platform::ScreenModel& screen();
void console_write(std::string_view bytes);
// console_write() of count whole plain lines (bytes of 32 and up, each ended
// by CR LF), wide when one has 80 characters or more.
void console_write_lines(std::string_view lines, int count, bool wide);
// While on, console output also goes to standard error when that is the BBS's
// log and there is no sysop screen, even with the caller's line open: for
// what start-up tells the sysop.
void console_copy_to_log(bool on);
// A line the sysop must get on any node: the console, and standard error
// unless the console already shows it there or on the sysop's terminal.
void sysop_line(const std::string& text);
// A line on the local screen only, whatever the display flag says.
inline void print_local(const std::string& text) { console_write(text + "\r\n"); }
void console_render();
// The last row of the door's window on the console: text scrolls above it, the
// status lines below stay (23, or 25 with the status lines off).
int16_t console_scroll_bottom();
void set_console_scroll_bottom(int16_t row);

// Something beside the console that shows it elsewhere (the remote console
// server registers itself as it starts): told of every console write, let go
// at shutdown, asked then for the notes it keeps for the sysop's terminal,
// and on a fatal signal given its async-signal-safe clean-up.
struct ConsoleWatcher {
    void (*written)();
    void (*stop)();
    std::vector<std::string> (*terminal_notes)();
    void (*signal_cleanup)();
};
void watch_console(const ConsoleWatcher* watcher);
void console_suspend();
void console_resume();

// Local keyboard: one key without waiting; keys from other sources.
bool poll_local_key(std::string& key);
// poll_local_key() between lines of output: the terminal itself is looked at
// once per KeyGlanceTime at most, and again after every wait.
inline constexpr double KeyGlanceTime = 0.005;
bool glance_local_key(std::string& key);
void push_local_key(const std::string& key);
bool local_key_waiting();

// The caller's line.
platform::SerialLine& line();
// What is left of the escape sequences the caller's terminal sends.
platform::EscapeFilter& caller_escapes();

// Sleeps until a local key, a caller byte (when watch_line) or the deadline;
// for_input marks a wait for an answer rather than a pause. Output still
// queued for the caller is sent first unless flush is false.
void wait_input(double deadline, bool watch_line, bool for_input = true, bool flush = true);

// Gives everything back: the line (DTR kept), the terminal, the channels.
void io_shutdown();

// Signals: a hang-up, SIGTERM, SIGINT, SIGQUIT and the other signals that
// would end the door count as a lost caller.
void install_signal_handling();
bool hangup_signalled();

// Holds of those signals (kestrel::SignalHold). hold_signals() returns the
// generation that release_signals() is given back; lift_signal_holds() ends
// every hold at once, before a failure is handled.
unsigned long hold_signals();
void release_signals(unsigned long generation);
void lift_signal_holds();

}  // namespace kestrel::detail
