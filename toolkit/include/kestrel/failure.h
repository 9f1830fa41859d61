// Failures: one mechanism for toolkit and door.
//
// A failing operation throws Failure with a failure code. A step runs one
// operation under the failure handler in force: the handler answers retry or
// continue with the next step, or it ends the program. Ending the program
// throws ProgramEnd, which unwinds to run_door(); nothing else catches it.
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/api.h"

namespace kestrel {

// Failure codes, as reports and the error log print them. Codes 1 to
// LastProgramFault are faults of the program itself.
namespace fail {
inline constexpr int16_t IllegalFunctionCall = 5;
inline constexpr int16_t Overflow = 6;
inline constexpr int16_t TypeMismatch = 13;  // text where a number was read
inline constexpr int16_t LastProgramFault = 23;
inline constexpr int16_t DeviceTimeout = 24;
inline constexpr int16_t FieldOverflow = 50;  // a record shorter than its layout
inline constexpr int16_t FileNotFound = 53;
inline constexpr int16_t BadFileMode = 54;
inline constexpr int16_t DeviceIO = 57;
inline constexpr int16_t DiskFull = 61;
inline constexpr int16_t PastEnd = 62;
inline constexpr int16_t BadRecordNumber = 63;
inline constexpr int16_t BadFileName = 64;
inline constexpr int16_t DeviceUnavailable = 68;
inline constexpr int16_t CommOverflow = 69;
inline constexpr int16_t PermissionDenied = 70;
inline constexpr int16_t PathFileAccess = 75;
inline constexpr int16_t PathNotFound = 76;
inline constexpr int16_t InvalidPort = 255;
}  // namespace fail

// Values of SB.ERRMODE. A step that expects a missing file or a lock
// conflict arms the toolkit's handler before it runs and sets Off after.
namespace errmode {
inline constexpr int16_t Off = 0;
inline constexpr int16_t MissingFileSeen = 1;  // set when an expected file was missing
inline constexpr int16_t MissingFileExpected = fail::FileNotFound;
inline constexpr int16_t LocksRetried = fail::PermissionDenied;  // 0.1 s apart, then given up
}  // namespace errmode

struct KESTREL_API Failure {
    int16_t code;
    std::string detail;  // what failed, for the sysop's eyes only
};

// Thrown to end the program; caught only by run_door().
struct KESTREL_API ProgramEnd {
    int status;
};

// Exit statuses returned by run_door().
namespace exit_status {
inline constexpr int Normal = 0;
inline constexpr int Failure = 1;
inline constexpr int CarrierLost = 2;
inline constexpr int StartupRefused = 3;
}  // namespace exit_status

// Throws Failure with code and, for the sysop, what failed.
[[noreturn]] KESTREL_API void raise_failure(int16_t code, std::string detail = {});

// The failure code of an operating-system error number.
KESTREL_API int16_t failure_code_of_errno(int err);

enum class Resume { Retry, Next };

// A door's own failure handler: called with the failure code and the location
// number of the failing step. It returns Retry or Next, or ends the program.
// A session that ends while it runs logs the failure as handed over.
using DoorFailureHandler = Resume (*)(int16_t code, int16_t location);
KESTREL_API void set_door_failure_handler(DoorFailureHandler handler);

// door_step's call of the door's handler, for a failure of the step at location.
KESTREL_API Resume handle_door_failure(const Failure& failure, int16_t location);

// Runs one door step under the door's failure handler. Returns true when the
// step completed, false when the handler chose to continue after it.
template <class Step>
KESTREL_API bool door_step(int16_t location, Step&& step) {
    for (;;) {
        try {
            step();
            return true;
        } catch (const Failure& f) {
            if (handle_door_failure(f, location) == Resume::Next) return false;
        }
    }
}

}  // namespace kestrel
