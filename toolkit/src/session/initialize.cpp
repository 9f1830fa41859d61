#include <cstdlib>
#include <string>
#include <vector>

#include "console/monitor_server.h"
#include "exit/failures.h"
#include "io.h"
#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "state.h"
#include "terminal/terminal_internal.h"

namespace kestrel {

using detail::TK;

namespace {

struct KindRow {
    const char* prefix;
    detail::BbsKind kind;
};

// "PCB" also covers "PCBOARD", "WC" covers "WILDCAT".
constexpr KindRow kind_table[] = {
    {"PCB", detail::BbsKind::PCBoard},
    {"WC", detail::BbsKind::Wildcat},
    {"WILDCAT", detail::BbsKind::Wildcat},
    {"RBBS", detail::BbsKind::Rbbs},
    {"GAP", detail::BbsKind::Gap},
};

void check_progb() {
    if (SB.PROGB.empty()) detail::startup_stop({"Data element: PROGB$ is empty. See DOCS"});
    auto dot = SB.PROGB.find('.');
    std::size_t p = dot == std::string::npos ? 0 : dot + 1;
    if ((SB.PROGB.size() > 8 && p == 0) || p > 9) detail::startup_stop({"Data element PROGB$ length > 8. See DOCS"});
    if (SB.PROGB.back() != '.') SB.PROGB += '.';
}

std::string config_file_from_command_line() {
    SB.CMDLINE = detail::command_line();
    TRUN(SB.CMDLINE);
    UCONV(SB.CMDLINE);
    if (!SB.CMDLINE.empty() && (SB.CMDLINE[0] == '/' || SB.CMDLINE[0] == '\\')) {
        SB.CMDLINE[0] = ' ';
        TRUN(SB.CMDLINE);
    }
    std::string file = SB.CMDLINE;
    auto slash = SB.CMDLINE.find('/');
    if (slash != std::string::npos) {
        file = SB.CMDLINE.substr(0, slash);
        SB.CMDLINE = SB.CMDLINE.substr(slash);
        TRUN(SB.CMDLINE);
    }
    TRUN(file);
    if (file.empty()) detail::startup_stop({"Configuration file (.CFG) parameter is missing. See DOC"});
    return file;
}

void read_configuration(const std::string& file) {
    detail::file_check(file);
    std::vector<std::string> lines(4);
    detail::tk_step(detail::Site::ConfigFile, detail::loc::ConfigOpen,
                    [&] { channels::open_input(channels::ConfigChannel, file); });
    for (auto& l : lines) {
        detail::tk_step(detail::Site::ConfigFile, detail::loc::ConfigRead,
                        [&] { l = channels::read_line(channels::ConfigChannel); });
    }
    TRUN(lines[0]);
    TK.PCBSYSPATH = lines[0];
    SB.BBSNAME = lines[1];
    SB.SYSOPFIRST = lines[2];
    SB.SYSOPLAST = lines[3];
    // PCBOARD.DAT and ENDMON stand beside PCBOARD.SYS.
    detail::tk_step(detail::Site::ConfigFile, detail::loc::ConfigRead, [] {
        if (TK.PCBSYSPATH.size() < 11) raise_failure(fail::BadFileName, "PCBOARD.SYS path: " + TK.PCBSYSPATH);
    });
    TK.PCBDATPATH = TK.PCBSYSPATH.substr(0, TK.PCBSYSPATH.size() - 3) + "DAT";
    TK.ENDMONPATH = TK.PCBSYSPATH.substr(0, TK.PCBSYSPATH.size() - 11) + "ENDMON";
}

bool any_com_on_stdio() {
    for (int port : {1, 2})
        if (detail::com_spec(port) == "stdio") return true;
    return false;
}

void pcboard_steps() {
    SB.BBSSHORT = "PCBoard";
    detail::read_pcboard_sys();
    detail::monitor_start();
    detail::console_attach_terminal(SB.LOCAL == 0 && TK.COMPORT != 0 && detail::com_spec(TK.COMPORT) == "stdio");
    detail::read_pcboard_dat();
    detail::open_serial_port();
    detail::read_users();
    detail::read_endmon();
    SB.FORE = 3;
    SB.BACK = 0;
    CLR_SCRN();
    GETCURSOR();
    RESTORECURSOR();
    DISP2425();
}

}  // namespace

namespace detail {

void set_start_values() {
    TK.STARTTIME = SB.NOW;
    SB.STARTTIME = SB.NOW;
    TK.LASTKEYTIME = SB.NOW;
    SB.TABCOL = 1;
    SB.MODEMOUT = 0;
    SB.CASEMODE = 1;
    SB.BRIGHT = 1;
    SB.ANSI = 0;
    SB.SYSOPCALL = 0;
    SB.DISPLAY = 0;
    TK.DATABITS = 8;
    TK.CREDIT = 0;
    TK.STATPAGE = 2;
    TK.SCROLLBOTTOM = 23;
    TK.GRAPHMARK = "(NG)";
    TK.CLSSEQ = "\x1b[2J";
    TK.STATNORMAL = "\x1b[0;30;47m";
    TK.STATBLINK = "\x1b[0;5;30;47m";
    TK.STATALERT = "\x1b[0;1;33;41m";
}

void startup_stop(const std::vector<std::string>& lines) {
    for (const auto& l : lines) print_local(l);
    throw ProgramEnd{exit_status::StartupRefused};
}

void file_check(const std::string& path) {
    int16_t found = 0;
    QEXIST(path, found);
    if (found == 0) startup_stop({"File: " + path + ", not found on disk"});
}

}  // namespace detail

void INITIALIZE() {
    detail::answer_program_info();
    GETTIME();
    std::srand(static_cast<unsigned>(SB.NOW * 1000.0));
    detail::console_open();
    if (!any_com_on_stdio()) detail::console_attach_terminal(false);

    detail::set_start_values();

    check_progb();

    int16_t columns = 0;
    QCRTMODE(columns, TK.ADAPTER);
    TK.CURSTART = TK.CURSTOP = TK.ADAPTER == 0 ? 13 : 7;
    detail::move_cursor(1, 1, false);

    read_configuration(config_file_from_command_line());

    for (const auto& entry : detail::environment_entries()) {
        std::string upper = entry;
        UCONV(upper);
        if (upper.compare(0, 8, "KESTREL=") != 0) continue;
        std::string value = upper.substr(8);
        TK.BBSKIND = detail::BbsKind::None;
        for (const auto& row : kind_table) {
            if (value.compare(0, std::string(row.prefix).size(), row.prefix) == 0) {
                TK.BBSKIND = row.kind;
                break;
            }
        }
        if (TK.BBSKIND != detail::BbsKind::PCBoard) detail::startup_stop({upper + " not supported. See DOCS"});
        pcboard_steps();
        channels::close(channels::WorkChannel);
        return;
    }
    detail::startup_stop({"Environment variable: KESTREL, missing. See DOCS",
                          "In AUTOEXEC.BAT do: SET KESTREL=<BBS SYSTEM>"});
}

}  // namespace kestrel
