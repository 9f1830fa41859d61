// What more than one folder of the toolkit keeps: the caller's record. Each
// folder's own state is in its folder's *_state.h.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::detail {

// What start-up reads about the caller and the sysop console shows and
// changes: the drop file's flags and the USERS record's values for the status
// lines. PCBOARD.SYS gets the flags back at the end.
struct CallerRecord {
    std::string DISPLAYFIELD = " 0";
    std::string PAGEBELLFIELD = " 0";
    std::string ALARMFIELD = " 0";
    std::string SYSOPNEXT = " ";
    std::string SYSNEXTREQ;  // "N" (Alt-N) or "X" (Alt-X), for SYS_NXT
    std::string NODETEXT;    // node number, a blank added below 10
    std::string LOGONTIME;
    std::string CONFNUMBER;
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
    std::string BELLMARK = "   ";
    std::string ALARMMARK = "   ";
    std::string GRAPHMARK = "(NG)";
};

extern CallerRecord caller_record;

}  // namespace kestrel::detail
