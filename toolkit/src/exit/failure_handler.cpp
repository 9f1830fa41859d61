#include <cstdio>
#include <string>
#include <vector>

#include "exit/failures.h"
#include "io.h"
#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "state.h"

namespace kestrel::detail {

namespace {

struct CodeRow {
    int16_t code;
    const char* dp_line;
};

// Codes with a report line of their own; codes with retry or tolerance rules
// are decided in handle_toolkit_failure before this table is read.
constexpr CodeRow code_table[] = {
    {fail::DeviceTimeout, "DP01: Device Timed out - Comm Port CD, DSR, or CTS"},
    {fail::FileNotFound, "DP02: File not found"},
    {fail::BadFileMode, "DP03: Bad file mode or file not open"},
    {fail::DeviceIO, "DP04: Comm Port I/O Error"},
    {fail::DiskFull, "DP05: Disk is full !"},
    {fail::PastEnd, "DP06: Input past end of file"},
    {fail::BadFileName, "DP07: Bad file name specified"},
    {fail::DeviceUnavailable, "DP08: Device unavailable"},
    {fail::CommOverflow, "DP09: Communications buffer overflow"},
    {fail::PathFileAccess, "DP10: Path/File access error"},
    {fail::PathNotFound, "DP11: Path not found"},
};

bool is_startup(Site site) {
    switch (site) {
    case Site::ConfigFile:
    case Site::PcboardSys:
    case Site::PcboardDat:
    case Site::SerialPort:
    case Site::Users:
    case Site::Endmon:
    case Site::NodeFile:
    case Site::StartupOther: return true;
    default: return false;
    }
}

bool is_serial_procedure(Site site) {
    switch (site) {
    case Site::OutPut:
    case Site::OutNcr:
    case Site::InPut:
    case Site::ChkKey:
    case Site::PrintMsg:
    case Site::CkBacksp: return true;
    default: return false;
    }
}

void wait_tenths(int16_t tenths) {
    SB.DELAY = tenths;
    DELAY_TIME(SB.DELAY);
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

std::vector<std::string> site_lines(Site site) {
    switch (site) {
    case Site::ConfigFile: return {"DP13: Error in (.CFG) file."};
    case Site::PcboardDat: return {"DP14: Error in PCBOARD.DAT file."};
    case Site::SerialPort: return {"DP15: Error in COM port opening sequences."};
    case Site::PcboardSys: return {"DP16: Error in " + TK.DROPNAME + " file."};
    case Site::Users: return {"DP17: Error in USERS file."};
    case Site::Endmon: return {"DP18: Error in ENDMON file."};
    case Site::NodeFile: return {"DP19: Error in (" + SB.PROGB + "NET) file."};
    case Site::OutPut:
        return {"DP20: I/O error in OUT.PUT sub", "DP20: Make sure (.CFG) has the correct paths to your",
                "DP20: BBS system files IE PCBOARD.SYS!"};
    case Site::HighScore: return {"DP21: Error in HIGH SCORE subroutine"};
    default: return {"DP22: Unknown ..."};
    }
}

}  // namespace

std::string signed_text(long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, n < 0 ? "%ld" : " %ld", n);
    return buf;
}

void print_local(const std::string& text) { console_write(text + "\r\n"); }

Resume handle_toolkit_failure(int16_t code, int16_t location, Site site, const std::string& detail) {
    // The handler may report, pause or end the door: no signal waits for it.
    lift_signal_holds();
    // A failure met while another one is pending (a lock conflict in the
    // write-back after a failure) leaves that one pending when it passes.
    const int16_t outer_code = TK.ERRCODE;
    const int16_t outer_location = TK.ERRLOCATION;
    const Site outer_site = TK.ERRSITE;
    const bool outer_recorded = TK.ERRRECORDED;
    const std::string outer_detail = TK.ERRDETAIL;
    TK.ERRCODE = code;
    TK.ERRLOCATION = location;
    TK.ERRSITE = site;
    TK.ERRRECORDED = false;
    TK.ERRDETAIL = detail;
    auto resolved = [&] {
        TK.ERRCODE = outer_code;
        TK.ERRLOCATION = outer_location;
        TK.ERRSITE = outer_site;
        TK.ERRRECORDED = outer_recorded;
        TK.ERRDETAIL = outer_detail;
    };
    auto rule_c = [&]() -> bool {
        if (SB.ERRCOUNT < 75) {
            ++SB.ERRCOUNT;
            wait_tenths(1);
            return true;
        }
        SB.OUTLINE = "DP23: File Lock Error ";
        return false;
    };

    switch (code) {
    case fail::DeviceTimeout:  // rule A
        ++SB.ERRCOUNT;
        wait_tenths(1);
        if (SB.ERRCOUNT < 75) {
            resolved();
            return Resume::Retry;
        }
        break;
    case fail::FileNotFound:
        if (SB.ERRMODE == 53) {
            SB.OUTLINE.clear();
            SB.ERRMODE = 1;
            resolved();
            return Resume::Next;
        }
        break;
    case fail::DeviceIO:  // rule B at the serial procedures
        if (is_serial_procedure(site)) {
            ++SB.ERRCOUNT;
            if (SB.ERRCOUNT < 75) {
                wait_tenths(3);
                resolved();
                return Resume::Retry;
            }
        }
        break;
    case fail::BadRecordNumber:
    case fail::PermissionDenied:
        if (SB.ERRMODE == 70) {
            if (rule_c()) {
                resolved();
                return Resume::Retry;
            }
        }
        break;
    default: break;
    }

    // Giving up: set the report line of the code, if it has one.
    if (!(code == fail::DeviceIO && !is_serial_procedure(site)) && SB.OUTLINE != "DP23: File Lock Error ") {
        for (const auto& row : code_table)
            if (row.code == code) SB.OUTLINE = row.dp_line;
    }

    TK.FAILURES.push_back({false, code, location, detail});
    TK.ERRRECORDED = true;
    // A failure while a report is shown gets no report of its own.
    if (TK.REPORTING) {
        TK.REPORTING = false;
        EXITNOMSG();
    }
    TK.REPORTING = true;

    if (is_startup(site) || site == Site::OutPut) SB.MODEMOUT = 0;
    // Without a sysop screen the start-up report goes to the BBS's log too.
    if (is_startup(site)) console_copy_to_log(true);
    report_line(SB.OUTLINE);
    report_line("Please notify SysOp: Pgm failure in " + SB.PROGNAME);
    report_line("Error " + signed_text(code) + " in line " + signed_text(location));
    report_line("");
    report_line("TYPE KESTREL.ERR to see all logged errors.");
    report_line("Possible cause(s) ....");
    if (is_startup(site)) report_line("DP12: Initialization Error in INITIALIZE SUB");
    for (const auto& l : site_lines(site)) report_line(l);
    if (is_startup(site)) {
        for (const auto& l : TK.HINTS) report_line(l);
        console_copy_to_log(false);
        tell_caller_refused();
    }
    TK.REPORTING = false;

    // A door already on its way out (EXITG or EXITNOMSG begun) goes on
    // through EXITNOMSG: EXITG sees to that.
    bool bare = (code >= 1 && code <= 24) || code == fail::DeviceIO || code == fail::DeviceUnavailable ||
                code == fail::CommOverflow || is_startup(site) || site == Site::OutPut;
    if (bare) EXITNOMSG();
    EXITG();
}

}  // namespace kestrel::detail
