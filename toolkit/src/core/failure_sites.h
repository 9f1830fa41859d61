// Where a toolkit step can fail, and how a step runs under the failure handler.
#pragma once

#include <cstdint>
#include <string>

#include "kestrel/failure.h"

namespace kestrel::detail {

// Where a failure happened, for the handler's decisions and the report.
enum class Site : uint8_t {
    None,
    ConfigFile,
    PcboardSys,
    PcboardDat,
    SerialPort,
    Users,
    Endmon,
    NodeFile,
    StartupOther,
    OutPut,
    OutNcr,
    InPut,
    ChkKey,
    PrintMsg,
    CkBacksp,
    HighScore,
    Other,
};

// Location numbers of the toolkit's steps, printed in reports and the log.
namespace loc {
inline constexpr int16_t ConfigOpen = 1000;
inline constexpr int16_t ConfigRead = 1010;
inline constexpr int16_t PcboardSys = 1100;
inline constexpr int16_t PcboardDat = 1200;
inline constexpr int16_t SerialOpen = 1300;
inline constexpr int16_t Users = 1400;
inline constexpr int16_t Endmon = 1500;
inline constexpr int16_t NodeFile = 1600;
inline constexpr int16_t Startup = 1700;
inline constexpr int16_t OutPut = 2100;
inline constexpr int16_t OutNcr = 2110;
inline constexpr int16_t PrintMsg = 2150;
inline constexpr int16_t ColorChk = 2200;
inline constexpr int16_t ClrScrn = 2210;
inline constexpr int16_t InPut = 2300;
inline constexpr int16_t ChkKey = 2310;
inline constexpr int16_t CkBacksp = 2320;
inline constexpr int16_t ReadTxt = 2400;
inline constexpr int16_t ChkCarr = 3100;
inline constexpr int16_t Shell = 4150;
inline constexpr int16_t Chat = 4300;
inline constexpr int16_t WriteBack = 5200;
inline constexpr int16_t EndmonWrite = 5210;
inline constexpr int16_t NodeFileDelete = 5220;
inline constexpr int16_t HighScore = 7100;
}  // namespace loc

// What the way out (exit, the top of the toolkit) answers for the layers
// beneath it. It is installed before the door runs.
struct WayOut {
    // Answers Retry or Next, or ends the program after the report.
    Resume (*handle_failure)(int16_t code, int16_t location, Site site, const std::string& detail);
    // A toolkit failure is being handled.
    bool (*failure_pending)();
    // EXITNOMSG has begun.
    bool (*under_way)();
    // Ends the program for a caller found gone; never returns.
    void (*carrier_lost)();
    // Ends the program with the farewell (EXITG); never returns.
    void (*farewell)();
    // A line in the error log (log_error).
    void (*log_error)(const std::string& text);
};
void install_way_out(const WayOut& way_out);

// Handles a failure of a toolkit step through the way out: answers Retry or
// Next, or ends the program after the report.
Resume handle_toolkit_failure(int16_t code, int16_t location, Site site, const std::string& detail = {});

// A toolkit failure is being handled: the caller's line may be what failed.
bool failure_pending();

// EXITNOMSG has begun: it closes the line and looks at the carrier itself.
bool exit_under_way();

// Ends the program for a caller found gone: through EXITNOMSG, with no
// farewell and no write-back.
[[noreturn]] void end_on_carrier_loss();

// Ends the program with the farewell and the write-back (EXITG).
[[noreturn]] void end_with_farewell();

// A line in the door's error log, KESTREL.ERR (log_error).
void log_error_line(const std::string& text);

// Arms the handler for a step whose lock conflicts are retried.
void arm_lock_retries();

// Runs one toolkit step under the toolkit's handler. Returns true when the
// step completed, false when the handler chose to go on after it.
template <class Step>
bool tk_step(Site site, int16_t location, Step&& step) {
    for (;;) {
        try {
            step();
            return true;
        } catch (const Failure& f) {
            if (handle_toolkit_failure(f.code, location, site, f.detail) == Resume::Next) return false;
        }
    }
}

}  // namespace kestrel::detail
