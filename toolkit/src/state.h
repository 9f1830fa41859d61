// Private toolkit state: everything the toolkit keeps between calls that is not
// in the session block. One instance, TK, lives for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::detail {

enum class BbsKind : int16_t { None = 0, PCBoard = 1, Wildcat = 2, Rbbs = 3, Gap = 4, Door32 = 5, DoorSys = 6, DorInfo = 7 };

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

struct ToolkitState {
    // Start-up (session)
    std::string DROPFILE;        // the drop file: configuration line 1 or KESTREL_DROPFILE
    std::string DROPFILESOURCE;  // which of the two named it, for the sysop
    std::string DROPNAME = "PCBOARD.SYS";  // its name in reports
    bool DROPREAD = false;       // the drop file has been read
    std::vector<std::string> HINTS;  // what a failing start-up step tells the sysop to fix
    bool REFUSALSENT = false;    // the caller has been told the door is not available
    std::string PCBSYSPATH;
    std::string PCBDATPATH;
    std::string ENDMONPATH;
    BbsKind BBSKIND = BbsKind::None;
    int16_t ADAPTER = 2;

    // PCBOARD.SYS: the record as read (its length is the file length) and the
    // door's working values of the fields it may change.
    std::string PCBSYS;
    std::size_t PCBSYSLEN = 0;
    std::string DISPLAYFIELD = " 0";
    std::string PAGEBELLFIELD = " 0";
    std::string ALARMFIELD = " 0";
    std::string SYSOPNEXT = " ";
    std::string SYSNEXTREQ;  // "N" (Alt-N) or "X" (Alt-X), for SYS_NXT
    std::string NODETEXT;  // node number, a blank added below 10
    std::string LOGONTIME;
    std::string CONFNUMBER;
    std::string PASSWORD;
    int16_t USERREC = 0;

    // USERS record values for the status lines
    std::string SECURITY;
    std::string TIMESON;
    std::string UPLOADS;
    std::string DOWNLOADS;
    std::string BUSPHONE;
    std::string HOMEPHONE;
    std::string COMMENT1;
    std::string COMMENT2;
    std::string EXPIRY;
    std::string CONFMAP = std::string(40, ' ');
    std::string USERSPATH;
    std::string CITY;

    // Marks
    std::string BELLMARK = "   ";
    std::string ALARMMARK = "   ";
    std::string GRAPHMARK = "(NG)";
    int16_t DATABITS = 8;
    bool HARDWAREFLOW = false;
    int16_t COMPORT = 0;  // 0 none, 1 COM1, 2 COM2 ...
    int LINESOCKET = -1;  // the caller's socket a DOOR32.SYS hands over
    int16_t MCRPORT = 0;
    int16_t MSRPORT = 0;

    // Door monitor hand-off
    std::string MONITORNAME;
    double MONITORALLOWED = 0;
    std::string PASSTHROUGH;
};

extern ToolkitState TK;

// Back to the state of program start: the session block, the toolkit state,
// channels and the console. For tests that run several sessions in one process.
void reset_all();

}  // namespace kestrel::detail
