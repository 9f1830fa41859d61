#include <array>
#include <optional>
#include <string>

#include "core/state.h"
#include "exit/exit_state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "terminal/terminal_internal.h"

namespace kestrel::detail {

namespace {

// What a rule does with a failure before the handler gives up.
enum class Rule : uint8_t {
    Report,      // give up at once
    Tolerate,    // go on after the step, ERRMODE MissingFileSeen
    CountWait,   // count, wait, retry while the count is below the limit
    CountRetry,  // count; below the limit wait and retry
    RetryCount,  // below the limit count, wait and retry
};

// How the door is left after the report.
enum class Leave : uint8_t {
    Polite,  // EXITG: farewell and write-back
    Bare,    // EXITNOMSG
};

constexpr int16_t AnyMode = -1;
// Retries of one sequence; ERRCOUNT starts again after every line sent.
constexpr int16_t RetryLimit = 75;

struct FailureRule {
    int16_t code;
    int16_t armed;     // the ERRMODE the row needs, AnyMode for any
    bool serial_only;  // only at a serial procedure
    Rule rule;
    int16_t limit;     // the retry rules retry while ERRCOUNT is below it
    int16_t wait;      // tenths of a second before each retry
    const char* line;  // the report line on giving up; nullptr keeps OUTLINE
    Leave leave;
};

// The first row that matches code, ERRMODE and site decides. A code not
// listed is reported without a line of its own.
constexpr FailureRule failure_rules[] = {
    {fail::DeviceTimeout, AnyMode, false, Rule::CountWait, RetryLimit, 1,
     "DP01: Device Timed out - Comm Port CD, DSR, or CTS", Leave::Bare},
    {fail::FileNotFound, errmode::MissingFileExpected, false, Rule::Tolerate, 0, 0, nullptr, Leave::Polite},
    {fail::FileNotFound, AnyMode, false, Rule::Report, 0, 0, "DP02: File not found", Leave::Polite},
    {fail::BadFileMode, AnyMode, false, Rule::Report, 0, 0, "DP03: Bad file mode or file not open", Leave::Polite},
    {fail::DeviceIO, AnyMode, true, Rule::CountRetry, RetryLimit, 3, "DP04: Comm Port I/O Error", Leave::Bare},
    {fail::DeviceIO, AnyMode, false, Rule::Report, 0, 0, nullptr, Leave::Bare},
    {fail::DiskFull, AnyMode, false, Rule::Report, 0, 0, "DP05: Disk is full !", Leave::Polite},
    {fail::PastEnd, AnyMode, false, Rule::Report, 0, 0, "DP06: Input past end of file", Leave::Polite},
    {fail::BadRecordNumber, errmode::LocksRetried, false, Rule::RetryCount, RetryLimit, 1, "DP23: File Lock Error ",
     Leave::Polite},
    {fail::BadRecordNumber, AnyMode, false, Rule::Report, 0, 0, nullptr, Leave::Polite},
    {fail::BadFileName, AnyMode, false, Rule::Report, 0, 0, "DP07: Bad file name specified", Leave::Polite},
    {fail::DeviceUnavailable, AnyMode, false, Rule::Report, 0, 0, "DP08: Device unavailable", Leave::Bare},
    {fail::CommOverflow, AnyMode, false, Rule::Report, 0, 0, "DP09: Communications buffer overflow", Leave::Bare},
    {fail::PermissionDenied, errmode::LocksRetried, false, Rule::RetryCount, RetryLimit, 1, "DP23: File Lock Error ",
     Leave::Polite},
    {fail::PermissionDenied, AnyMode, false, Rule::Report, 0, 0, nullptr, Leave::Polite},
    {fail::PathFileAccess, AnyMode, false, Rule::Report, 0, 0, "DP10: Path/File access error", Leave::Polite},
    {fail::PathNotFound, AnyMode, false, Rule::Report, 0, 0, "DP11: Path not found", Leave::Polite},
};

// What a failure's site adds to the report and the way out.
struct SiteRule {
    Site site;
    bool startup;                      // a start-up step: DP12, the sysop's hints, the caller told
    bool serial;                       // a serial procedure
    bool local;                        // the report stays on the local screen
    bool bare;                         // the door is left through EXITNOMSG whatever the code
    std::array<const char*, 3> lines;  // "{}" stands for file()
    std::string (*file)();
};

std::string no_file() { return {}; }
std::string drop_file() { return session_state.DROPNAME; }
std::string node_file() { return SB.PROGB + "NET"; }

constexpr const char* Unknown = "DP22: Unknown ...";

// One row per site, in the order of Site.
// clang-format off
constexpr SiteRule site_rules[] = {
    {Site::None, false, false, false, false, {Unknown}, no_file},
    {Site::ConfigFile, true, false, true, true, {"DP13: Error in (.CFG) file."}, no_file},
    {Site::PcboardSys, true, false, true, true, {"DP16: Error in {} file."}, drop_file},
    {Site::PcboardDat, true, false, true, true, {"DP14: Error in PCBOARD.DAT file."}, no_file},
    {Site::SerialPort, true, false, true, true, {"DP15: Error in COM port opening sequences."}, no_file},
    {Site::Users, true, false, true, true, {"DP17: Error in USERS file."}, no_file},
    {Site::Endmon, true, false, true, true, {"DP18: Error in ENDMON file."}, no_file},
    {Site::NodeFile, true, false, true, true, {"DP19: Error in ({}) file."}, node_file},
    {Site::StartupOther, true, false, true, true, {Unknown}, no_file},
    {Site::OutPut, false, true, true, true,
     {"DP20: I/O error in OUT.PUT sub", "DP20: Make sure (.CFG) has the correct paths to your",
      "DP20: BBS system files IE PCBOARD.SYS!"},
     no_file},
    {Site::OutNcr, false, true, false, false, {Unknown}, no_file},
    {Site::InPut, false, true, false, false, {Unknown}, no_file},
    {Site::ChkKey, false, true, false, false, {Unknown}, no_file},
    {Site::PrintMsg, false, true, false, false, {Unknown}, no_file},
    {Site::CkBacksp, false, true, false, false, {Unknown}, no_file},
    {Site::HighScore, false, false, false, false, {"DP21: Error in HIGH SCORE subroutine"}, no_file},
    {Site::Other, false, false, false, false, {Unknown}, no_file},
};
// clang-format on

constexpr bool in_site_order() {
    for (std::size_t i = 0; i < std::size(site_rules); ++i)
        if (static_cast<std::size_t>(site_rules[i].site) != i) return false;
    return static_cast<std::size_t>(Site::Other) + 1 == std::size(site_rules);
}
static_assert(in_site_order(), "site_rules holds one row per Site, in order");

const SiteRule& site_rule(Site site) { return site_rules[static_cast<std::size_t>(site)]; }

FailureRule failure_rule(int16_t code, const SiteRule& site) {
    for (const auto& r : failure_rules)
        if (r.code == code && (r.armed == AnyMode || r.armed == SB.ERRMODE) && (!r.serial_only || site.serial))
            return r;
    const bool program_fault = code >= 1 && code <= fail::LastProgramFault;
    return {code, AnyMode, false, Rule::Report, 0, 0, nullptr, program_fault ? Leave::Bare : Leave::Polite};
}

void wait_tenths(int16_t tenths) {
    SB.DELAY = tenths;
    DELAY_TIME(SB.DELAY);
}

// Retry or Next when the rule lets the failure pass; nothing when the
// handler gives up, with the rule's report line, or the line in hand, in
// OUTLINE.
std::optional<Resume> apply(const FailureRule& r) {
    switch (r.rule) {
    case Rule::Report: break;
    case Rule::Tolerate:
        SB.OUTLINE.clear();
        SB.ERRMODE = errmode::MissingFileSeen;
        return Resume::Next;
    case Rule::CountWait:
        ++SB.ERRCOUNT;
        wait_tenths(r.wait);
        if (SB.ERRCOUNT < r.limit) return Resume::Retry;
        break;
    case Rule::CountRetry:
        ++SB.ERRCOUNT;
        if (SB.ERRCOUNT < r.limit) {
            wait_tenths(r.wait);
            return Resume::Retry;
        }
        break;
    case Rule::RetryCount:
        if (SB.ERRCOUNT < r.limit) {
            ++SB.ERRCOUNT;
            wait_tenths(r.wait);
            return Resume::Retry;
        }
        break;
    }
    if (r.line) {
        SB.OUTLINE = r.line;
    } else {
        SB.OUTLINE = line_in_hand();
    }
    return std::nullopt;
}

void report_line(const std::string& text) {
    if (SB.MODEMOUT == 1) {
        SB.OUTLINE = text;
        OUT_PUT();
    } else {
        print_local(text);
        SB.OUTLINE.clear();
    }
}

std::string site_line(const SiteRule& s, const char* line) {
    std::string text = line;
    if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, s.file());
    return text;
}

void report(int16_t code, int16_t location, const SiteRule& s) {
    if (s.local) SB.MODEMOUT = 0;
    // Without a sysop screen the report goes to the BBS's log too: at
    // start-up, and in a local session, whose screens stay out of the log.
    const bool to_log = s.startup || SB.LOCAL == 1;
    if (to_log) console_copy_to_log(true);
    report_line(SB.OUTLINE);
    report_line("Please notify SysOp: Pgm failure in " + SB.PROGNAME);
    report_line("Error " + plain_integer(code) + " in line " + plain_integer(location));
    report_line("");
    report_line("TYPE KESTREL.ERR to see all logged errors.");
    report_line("Possible cause(s) ....");
    if (s.startup) report_line("DP12: Initialization Error in INITIALIZE SUB");
    for (const char* line : s.lines)
        if (line) report_line(site_line(s, line));
    if (s.startup)
        for (const auto& l : session_state.HINTS) report_line(l);
    if (to_log) console_copy_to_log(false);
    if (s.startup) tell_caller_refused();
}

// The failure pending.
struct Pending {
    int16_t code;
    int16_t location;
    Site site;
    bool recorded;
    std::string detail;

    static Pending now() {
        return {exit_state.ERRCODE, exit_state.ERRLOCATION, exit_state.ERRSITE, exit_state.ERRRECORDED,
                exit_state.ERRDETAIL};
    }
    void make_pending() const {
        exit_state.ERRCODE = code;
        exit_state.ERRLOCATION = location;
        exit_state.ERRSITE = site;
        exit_state.ERRRECORDED = recorded;
        exit_state.ERRDETAIL = detail;
    }
};

}  // namespace

Resume decide_toolkit_failure(int16_t code, int16_t location, Site site, const std::string& detail) {
    // The handler may report, pause or end the door: no signal waits for it.
    lift_signal_holds();
    // A failure met while another one is pending (a lock conflict in the
    // write-back after a failure) leaves that one pending when it passes.
    const Pending outer = Pending::now();
    Pending{code, location, site, false, detail}.make_pending();
    const SiteRule& s = site_rule(site);
    const FailureRule rule = failure_rule(code, s);
    if (auto resume = apply(rule)) {
        outer.make_pending();
        return *resume;
    }

    exit_state.FAILURES.push_back({false, code, location, detail});
    exit_state.ERRRECORDED = true;
    // A failure while a report is shown gets no report of its own.
    if (exit_state.REPORTING) {
        exit_state.REPORTING = false;
        EXITNOMSG();
    }
    exit_state.REPORTING = true;
    report(code, location, s);
    exit_state.REPORTING = false;

    // A door already on its way out (EXITG or EXITNOMSG begun) goes on
    // through EXITNOMSG: EXITG sees to that.
    if (rule.leave == Leave::Bare || s.bare) EXITNOMSG();
    EXITG();
}

}  // namespace kestrel::detail
