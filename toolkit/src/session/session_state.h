// What start-up learns from the BBS's files and keeps for the rest of the
// session: where the files are, the drop-file record, the caller's line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/state.h"
#include "platform/charset.h"

namespace kestrel::detail {

enum class BbsKind : int16_t {
    None = 0,
    PCBoard = 1,
    Wildcat = 2,
    Rbbs = 3,
    Gap = 4,
    Door32 = 5,
    DoorSys = 6,
    DorInfo = 7,
    BbsDev = 8
};

struct SessionState {
    std::string DROPFILE;                  // the drop file: configuration line 1 or KESTREL_DROPFILE
    std::string DROPFILESOURCE;            // which of the two named it, for the sysop
    std::string DROPNAME = "PCBOARD.SYS";  // its name in reports
    bool DROPREAD = false;                 // the drop file has been read
    std::vector<std::string> HINTS;        // what a failing start-up step tells the sysop to fix
    bool REFUSALSENT = false;              // the caller has been told the door is not available
    std::string PCBSYSPATH;
    std::string PCBDATPATH;
    std::string ENDMONPATH;
    std::string USERSPATH;
    BbsKind BBSKIND = BbsKind::None;

    // PCBOARD.SYS as read; its length is the file length.
    std::string PCBSYS;
    std::size_t PCBSYSLEN = 0;
    int16_t USERREC = 0;

    // The caller's line
    int16_t DATABITS = 8;
    bool HARDWAREFLOW = false;
    int16_t COMPORT = 0;   // 0 none, 1 COM1, 2 COM2 ...
    int LINESOCKET = -1;   // the caller's socket a DOOR32.SYS hands over
    std::string DROPLINE;  // the caller's line a drop file names by its form ("stdio")
    std::string BBSID;     // the BBS's name and version a text drop file gives

    // The caller's terminal
    std::string CHARSETFROM;      // how the charset was found, for the sysop
    bool DROPCHARSETSET = false;  // BBSDEV.DRP named the charset
    platform::Charset DROPCHARSET = platform::Charset::Cp437;
    std::string USERKEY;  // BBSDEV.DRP's key of the user

    // Door monitor hand-off
    std::string MONITORNAME;
    double MONITORALLOWED = 0;
    std::string PASSTHROUGH;
};

extern SessionState session_state;

// Back to the state of program start (reset_all).
inline void reset_session_state() { session_state = SessionState{}; }

}  // namespace kestrel::detail
