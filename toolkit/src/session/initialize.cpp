#include <cstdlib>
#include <string>
#include <vector>

#include "console/console_state.h"
#include "console/monitor_server.h"
#include "core/failure_sites.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "session/door_options.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "session/text_drop_file.h"
#include "supervision/supervision_state.h"
#include "terminal/terminal_internal.h"
#include "terminal/terminal_state.h"
#include "transfer/transfer_dir.h"

namespace kestrel {
using detail::caller_record;
using detail::session_state;
using detail::terminal_state;
using detail::supervision_state;
using detail::console_state;

namespace {

// Allows at most eight characters before the first dot. With the dot at index 8, p is 9 and still
// passes; without a dot the whole name is measured. The name then ends in a dot.
void check_progb() {
    if (SB.PROGB.empty()) detail::startup_stop({"Data element: PROGB$ is empty. See DOCS"});
    auto dot = SB.PROGB.find('.');
    std::size_t p = dot == std::string::npos ? 0 : dot + 1;
    if ((SB.PROGB.size() > 8 && p == 0) || p > 9) detail::startup_stop({"Data element PROGB$ length > 8. See DOCS"});
    if (SB.PROGB.back() != '.') SB.PROGB += '.';
}

// The configuration file as named, in any path; CMDLINE keeps the door's
// switches, or the file's name when there are none, in upper case.
std::string config_file_from_command_line() {
    const detail::CommandWords& words = detail::command_words();
    if (!words.problems.empty()) {
        std::vector<std::string> lines = words.problems;
        lines.push_back(detail::program_name() + " --help lists the options.");
        detail::startup_stop(lines);
    }
    std::string file = words.config_file;
    TRUN(file);
    SB.CMDLINE.clear();
    for (const auto& s : words.switches) SB.CMDLINE += (SB.CMDLINE.empty() ? "" : " ") + s;
    if (SB.CMDLINE.empty()) SB.CMDLINE = file;
    TRUN(SB.CMDLINE);
    UCONV(SB.CMDLINE);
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
    // A BBS that writes a drop file per node can name it on each call.
    std::string named = detail::setting("KESTREL_DROPFILE");
    TRUN(named);
    if (!named.empty()) {
        session_state.DROPFILE = named;
        session_state.DROPFILESOURCE = detail::option_value("dropfile").empty() ? "KESTREL_DROPFILE" : "--dropfile";
    } else {
        session_state.DROPFILE = lines[0];
        session_state.DROPFILESOURCE = "line 1 of " + file;
    }
    session_state.PCBSYSPATH = session_state.DROPFILE;
    SB.BBSNAME = lines[1];
    SB.SYSOPFIRST = lines[2];
    SB.SYSOPLAST = lines[3];
}

bool any_com_on_stdio() {
    for (int port : {1, 2})
        if (detail::names_stdio(detail::com_spec(port))) return true;
    return false;
}

// --node: the node number the BBS gives on the command line wins over the
// drop file's (a DORINFO1.DEF on every node, say).
void take_node_option() {
    const std::string given = detail::option_value("node");
    if (given.empty()) return;
    std::string n = given;
    TRUN(n);
    const bool digits = !n.empty() && n.size() <= 5 && n.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stol(n) > 32767)
        detail::startup_stop({"Option: --node " + given + ", not a node number (0-32767)"});
    SB.NODE = std::to_string(std::stol(n));
    caller_record.NODETEXT = SB.NODE.size() < 2 ? SB.NODE + " " : SB.NODE;
}

void startup_screen() {
    if (session_state.BBSKIND != detail::BbsKind::BbsDev) detail::read_bbsdev_supplement();
    detail::ask_caller_terminal();
    SB.FORE = 3;
    SB.BACK = 0;
    CLR_SCRN();
    GETCURSOR();
    RESTORECURSOR();
    DISP2425();
}

void pcboard_steps() {
    // PCBOARD.DAT and ENDMON stand beside PCBOARD.SYS.
    detail::tk_step(detail::Site::ConfigFile, detail::loc::ConfigRead, [] {
        if (session_state.PCBSYSPATH.size() < 11)
            raise_failure(fail::BadFileName, "PCBOARD.SYS path: " + session_state.PCBSYSPATH);
    });
    session_state.PCBDATPATH = session_state.PCBSYSPATH.substr(0, session_state.PCBSYSPATH.size() - 3) + "DAT";
    session_state.ENDMONPATH = session_state.PCBSYSPATH.substr(0, session_state.PCBSYSPATH.size() - 11) + "ENDMON";
    SB.BBSSHORT = "PCBoard";
    detail::read_pcboard_sys();
    take_node_option();
    detail::monitor_start();
    detail::console_attach_terminal(detail::caller_on_stdio());
    detail::read_pcboard_dat();
    detail::open_serial_port();
    detail::read_users();
    detail::read_endmon();
    startup_screen();
}

// DOOR32.SYS, DOOR.SYS and DORINFOx.DEF: one file, nothing written back, and
// several nodes assumed.
void text_drop_steps(const detail::TextFormat& format) {
    detail::read_text_drop_file(format);
    take_node_option();
    detail::monitor_start();
    detail::console_attach_terminal(detail::caller_on_stdio());
    detail::open_serial_port();
    if (SB.NODELOCK == 0 && SB.NETWORK == 1) detail::node_in_use_step();
    SB.ERRMODE = errmode::Off;
    startup_screen();
}

// BBSDEV.DRP is found through BBSDEV_DRP, the way its BBSes tell a door,
// unless the sysop names the drop file.
void bbsdev_steps() {
    const char* named = std::getenv("BBSDEV_DRP");
    if (named && *named && session_state.DROPFILESOURCE.rfind("line 1", 0) == 0) {
        session_state.DROPFILE = named;
        session_state.DROPFILESOURCE = "BBSDEV_DRP";
    }
    text_drop_steps(detail::bbsdev_format());
}

struct KindRow {
    const char* prefix;
    detail::BbsKind kind;
    void (*steps)();    // nullptr: a kind recognised and refused
    const char* shown;  // how the list of served kinds names it
};

// "PCB" also covers "PCBOARD", "WC" covers "WILDCAT".
const KindRow kind_table[] = {
    {"PCB", detail::BbsKind::PCBoard, pcboard_steps, "PCB or PCBOARD"},
    {"DOOR32", detail::BbsKind::Door32, [] { text_drop_steps(detail::door32_format()); }, "DOOR32"},
    {"DOORSYS", detail::BbsKind::DoorSys, [] { text_drop_steps(detail::doorsys_format()); }, "DOORSYS"},
    {"DORINFO", detail::BbsKind::DorInfo, [] { text_drop_steps(detail::dorinfo_format()); }, "DORINFO"},
    {"BBSDEV", detail::BbsKind::BbsDev, bbsdev_steps, "BBSDEV"},
    {"WC", detail::BbsKind::Wildcat, nullptr, nullptr},
    {"WILDCAT", detail::BbsKind::Wildcat, nullptr, nullptr},
    {"RBBS", detail::BbsKind::Rbbs, nullptr, nullptr},
    {"GAP", detail::BbsKind::Gap, nullptr, nullptr},
};

// The line after a refusal of the kind: the kinds served and where to set one.
std::string served_kinds() {
    std::string list;
    for (const auto& row : kind_table) {
        if (!row.shown) continue;
        list += (list.empty() ? "" : ", ") + std::string(row.shown);
    }
    return "The kinds served: " + list + " (" + detail::setting_names("KESTREL") + ").";
}

// The BBS kind as the sysop set it: "KESTREL=PCBOARD" from the environment, or
// "--kind PCBOARD"; empty when neither is set. Upper case.
std::string kind_entry() {
    std::string option = detail::option_value("kind");
    if (!option.empty()) {
        UCONV(option);
        return "--kind " + option;
    }
    for (const auto& entry : detail::environment_entries()) {
        std::string upper = entry;
        UCONV(upper);
        if (upper.compare(0, 8, "KESTREL=") == 0) return upper;
    }
    return {};
}

}  // namespace

namespace detail {

void set_start_values() {
    SB.STARTTIME = SB.NOW;
    start_session_clocks();
    SB.TABCOL = 1;
    SB.MODEMOUT = 0;
    SB.CASEMODE = 1;
    SB.BRIGHT = 1;
    SB.ANSI = 0;
    SB.SYSOPCALL = 0;
    SB.DISPLAY = 0;
    session_state.DATABITS = 8;
    set_status_page(StatusPage::Normal);
    set_console_scroll_bottom(23);
    caller_record.GRAPHMARK = "(NG)";
    set_status_normal("\x1b[0;30;47m");
}

void startup_stop(const std::vector<std::string>& lines, double pause) {
    // Told once: on the console, and through it on standard error when that
    // is the BBS's log, the caller's line open or not; the reason in the log.
    console_copy_to_log(true);
    for (const auto& l : lines) print_local(l);
    console_copy_to_log(false);
    if (!lines.empty()) detail::log_error_line("start-up refused: " + lines.front());
    if (pause > 0) {
        SB.DELAY = static_cast<int16_t>(pause * 10);
        DELAY_TIME(SB.DELAY);
    }
    tell_caller_refused();
    throw ProgramEnd{exit_status::StartupRefused};
}

void file_check(const std::string& path) {
    int16_t found = 0;
    QEXIST(path, found);
    if (found == 0) startup_stop({"File: " + path + ", not found on disk"});
}

// Like file_check(), but also says where the name came from, since it can be set in two places.
void drop_file_check(const std::string& path) {
    int16_t found = 0;
    QEXIST(path, found);
    if (found == 0) {
        std::vector<std::string> lines = {"File: " + path + ", not found on disk"};
        if (!session_state.DROPFILESOURCE.empty())
            lines.push_back("The drop file is named by " + session_state.DROPFILESOURCE + ".");
        startup_stop(lines);
    }
}

}  // namespace detail

void INITIALIZE() {
    detail::answer_program_info();
    GETTIME();
    std::srand(static_cast<unsigned>(SB.NOW * 1000.0));
    detail::console_open();
    if (!any_com_on_stdio()) detail::console_attach_terminal(false);

    detail::set_start_values();
    // A door killed in a transfer left the caller's file in its folder.
    detail::sweep_abandoned_transfer_dirs();

    check_progb();

    int16_t columns = 0;
    int16_t adapter = 2;
    QCRTMODE(columns, adapter);
    const int16_t shape = adapter == 0 ? 13 : 7;
    detail::set_cursor_shape(shape, shape);
    detail::move_cursor(1, 1, false);

    read_configuration(config_file_from_command_line());

    const std::string entry = kind_entry();
    if (entry.empty())
        detail::startup_stop({"Environment variable: KESTREL, missing. See DOCS",
                              "In AUTOEXEC.BAT do: SET KESTREL=<BBS SYSTEM>", served_kinds()});
    const std::string value = entry.substr(entry.find_first_of("= ") + 1);
    session_state.BBSKIND = detail::BbsKind::None;
    const KindRow* kind = nullptr;
    for (const auto& row : kind_table) {
        if (value.compare(0, std::string(row.prefix).size(), row.prefix) == 0) {
            kind = &row;
            break;
        }
    }
    if (kind) session_state.BBSKIND = kind->kind;
    if (!kind || !kind->steps) detail::startup_stop({entry + " not supported. See DOCS", served_kinds()});
    kind->steps();
    channels::close(channels::WorkChannel);
}

}  // namespace kestrel
