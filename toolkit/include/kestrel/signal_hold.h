// Holding off the end of the door while a save is written.
//
// While a SignalHold lives, every signal that would end the door (a hang-up,
// SIGTERM, SIGINT, SIGQUIT and the other terminating ones) waits. When the
// outermost hold ends, a signal that came meanwhile ends the door the normal
// way, as a lost caller, at its next look at the line. Holds nest.
//
//     {
//         kestrel::SignalHold hold;
//         write the record; channels::sync(...);
//         update what counts it; channels::sync(...);
//     }
//
// Inside a hold, write and close files only: no output to the caller, no
// input, no pauses, no programs started. A failure handled inside a hold
// lifts it first, since the handler may report, retry after a pause or end
// the door. Faults of the program itself (SIGSEGV and the like) and SIGKILL
// are never held, so a save is still written in an order that leaves its
// files consistent when the process dies part-way.
#pragma once

#include "kestrel/api.h"

namespace kestrel {

class KESTREL_API SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

private:
    unsigned long generation_;
};

}  // namespace kestrel
