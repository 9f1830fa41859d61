// Signal handling: handlers set and looked at, the signals held while a save
// is written, and a self-pipe that turns a signal into an event of the wait.
#pragma once

#include <signal.h>

namespace kestrel::platform {

using SignalHandler = void (*)(int);

enum class SignalSetting { Default, Ignored, Handled };

struct HandlerFlags {
    bool restart = false;  // calls the signal cut are taken up again
    bool once = false;     // the default comes back once it has run
};

// How sig is handled now; handler is set when Handled. False when sig is no
// signal the system knows.
bool signal_setting(int sig, SignalSetting& setting, SignalHandler& handler);
void set_signal_handler(int sig, SignalHandler handler, HandlerFlags flags = {});
void ignore_signal(int sig);
// Sets sig back to its default and raises it again: called by its handler,
// which returns into the default (death, for a fatal one). Safe in a handler.
void die_of_signal(int sig);

// The signal mask before a hold.
struct SignalMask {
    sigset_t set;
};
// Holds every signal but the faults of the program itself (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT); before is the mask it replaced.
void hold_all_signals(SignalMask& before);
void restore_signal_mask(const SignalMask& mask);

// The self-pipe. open_signal_wake() makes it once (false when it cannot);
// signal_wake() puts a byte in it and is safe in a handler; the read end
// is readable until drain_signal_wake().
bool open_signal_wake();
int signal_wake_fd();  // -1 when not open
void signal_wake();
void drain_signal_wake();

}  // namespace kestrel::platform
