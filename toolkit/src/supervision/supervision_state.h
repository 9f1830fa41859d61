// What the time and idle checks keep between calls. Every moment here is a
// reading of the steady clock.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::detail {

struct SupervisionState {
    double STARTTIME = 0;  // when the door started
    double ALLOWED = 0;    // seconds the caller may stay, from the drop file
    double CREDIT = 0;     // seconds given back (chat)
    double SECLEFT = 0;
    int16_t WARNLEVEL = 0;  // the last time-limit warning given
    int16_t TIMECHECK = 0;  // the shown minute changed: the checks are due
    std::string CLOCKSHOWN;
    double CLOCKCHECKED = 0;  // when the checks were last armed
    std::string LEFTSHOWN;
    int16_t FORCEDEXIT = 0;  // the door ends for the time limit, the idle limit, the sysop or a failure
    double LASTKEYTIME = 0;
    int16_t IDLEWARN = 0;  // idle warnings given since the last key
    // The sysop's chat: its time is not the caller's.
    bool CHATTING = false;
    double CHATSTART = 0;
    double CHATTIME = 0;  // how long the chat has run, credited to the caller at its end
};

extern SupervisionState supervision_state;

// Back to the state of program start (reset_all).
inline void reset_supervision_state() { supervision_state = SupervisionState{}; }

// What start-up, the console, transfers and the way out change here, as calls.
// The caller's time, from the drop file or the monitor; a session starts
// all its clocks from now, with no time given back.
inline void set_time_allowed(double seconds) { supervision_state.ALLOWED = seconds; }
void start_session_clocks();
// The door ends for the time limit, the idle limit, the sysop or a failure.
inline void mark_forced_exit() { supervision_state.FORCEDEXIT = 1; }
// The next TIME.R reads the time and draws the clock even within the minute.
inline void forget_shown_clock() { supervision_state.CLOCKSHOWN.clear(); }

// The inactivity time starts again from now.
void restart_idle_clock();

// The chat's clock runs from start_chat_clock() to stop_chat_clock(), which
// credits the chat's time back to the caller and shows the clock afresh.
void start_chat_clock();
void stop_chat_clock();

// Between two stretches of a lock's wait: the sysop's keys, the caller's
// output, the console and the background sources, without sleeping.
void serve_lock_wait();
// In a lock's wait: a caller who hung up, or a hang-up signal, ends the door.
void check_caller_in_lock_wait();

}  // namespace kestrel::detail
