// What the failure handler and the way out keep between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/failure_sites.h"

namespace kestrel::detail {

// A failure given up on, for the error log: the door's own (handed over) or
// the toolkit's.
struct LoggedFailure {
    bool door = false;
    int16_t code = 0;
    int16_t location = 0;
    std::string detail;  // what failed, for the sysop's eyes only
};

struct ExitState {
    // Failures
    int16_t ERRCODE = 0;  // the pending failure, 0 when none
    int16_t ERRLOCATION = 0;
    Site ERRSITE = Site::None;
    std::string ERRDETAIL;                // the pending failure's detail
    int16_t DOORCODE = 0;                 // the failure the door's handler is deciding on, 0 when none
    std::string DOORDETAIL;               // its detail
    int16_t DOORLOCATION = 0;             // location of the door's last failure
    bool REPORTING = false;               // a failure report is being shown
    std::vector<LoggedFailure> FAILURES;  // given up on, in order
    std::size_t LOGGED = 0;               // how many of FAILURES the log has had
    bool ERRRECORDED = false;             // the pending failure is in FAILURES
    bool DOORFAILURENOTED = false;

    // Exit: each step runs once, however often a failure comes back to it.
    bool FAREWELL = false;  // EXITG has begun
    bool ENDING = false;    // EXITNOMSG has begun
    int16_t EXITSTEP = 0;   // EXITNOMSG's steps begun
    bool CARRIERLOST = false;
};

extern ExitState exit_state;

// Back to the state of program start (reset_all).
inline void reset_exit_state() { exit_state = ExitState{}; }

// The failure handler's rules: Retry or Next, or the report and the way out.
Resume decide_toolkit_failure(int16_t code, int16_t location, Site site, const std::string& detail);

// Puts the failure handler and the way out under the layers beneath (core's
// WayOut).
void install_way_out_of_exit();

}  // namespace kestrel::detail
