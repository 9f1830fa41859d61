// Line numbers of the text drop files other BBSes write for a door:
// DOOR32.SYS, DOOR.SYS (52 lines) and DORINFOx.DEF. Shared by the toolkit's
// readers and the drop-file writer, so both sides agree line for line.
#pragma once

namespace kestrel::layout {

namespace door32 {
enum Line : int {
    CommType = 1,  // 0 local, 1 serial, 2 telnet socket
    CommHandle,    // the COM port number or the inherited socket descriptor
    Speed,
    BbsId,  // the BBS software's name and version
    UserRecord,
    RealName,
    Alias,
    Security,
    MinutesLeft,
    Emulation,  // 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 MaxGfx
    Node,
    Lines = Node
};
inline constexpr int Local = 0, Serial = 1, Telnet = 2;
}  // namespace door32

namespace doorsys {
enum Line : int {
    ComPort = 1,  // "COM1:"; "COM0:" for a local session
    Speed = 2,
    DataBits = 3,
    Node = 4,
    PortSpeed = 5,
    Display = 6,  // Y/N
    Printer = 7,
    PageBell = 8,
    CallerAlarm = 9,
    FullName = 10,
    City = 11,
    HomePhone = 12,
    BusinessPhone = 13,
    Password = 14,
    Security = 15,
    TimesOn = 16,
    LastOn = 17,  // MM-DD-YY
    SecondsLeft = 18,
    MinutesLeft = 19,
    Graphics = 20,  // GR, NG or 7E
    PageLength = 21,
    Expiry = 25,
    UserRecord = 26,
    Uploads = 28,
    Downloads = 29,
    Alias = 36,
    EventTime = 37,
    ErrorCorrected = 38,  // Y/N
    Lines = 52
};
}  // namespace doorsys

namespace dorinfo {
enum Line : int {
    BbsName = 1,
    SysopFirst,
    SysopLast,
    ComPort,  // "COM1"; "COM0" for a local session
    Speed,    // "38400 BAUD,N,8,1"
    Network,
    FirstName,
    LastName,
    City,
    Graphics,  // 0 none, 1 ANSI, 2 Avatar
    Security,
    MinutesLeft,
    Lines = MinutesLeft
};
}  // namespace dorinfo

namespace bbsdev {
// clang-format off
enum Line : int {
    Version = 1,  // "1.0": the major number must be 1; a minor one may add lines
    CommType,     // local, stdio, socket (serial, winserial, uart, fossil: hardware)
    CommParam,    // the socket's descriptor; empty for local and stdio
    Alias,
    UserKey,      // the BBS's lasting, opaque key of the user
    Width,
    Height,
    Ansi,         // Y/N
    Rip,
    CtermVersion,
    Logoff,       // YYYY-MM-DDTHH:MM:SSZ (UTC), or empty: no forced logoff
    Encoding,     // the character set of the terminal's data, by its IANA name
    Language,
    BbsVersion,   // the BBS software and its version
    BbsName,
    SysopName,
    Access,       // a number, sysop or cosysop
    Node,
    OperatorDisplay,
    Lines = OperatorDisplay
};
// clang-format on
}  // namespace bbsdev

}  // namespace kestrel::layout
