// The ENDMON file: the caller's state handed between the door monitor and a
// door, read and deleted at start-up, written again at a normal exit.
#include <string>

#include "core/failure_sites.h"
#include "core/state.h"
#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "supervision/supervision_state.h"
#include "util/datetime.h"

namespace kestrel::detail {

namespace {

using channels::WorkChannel;

// Cutting this many characters off the path leaves the directory with its separator.
constexpr std::size_t SysNameLength = 11;  // "PCBOARD.SYS"

// Works out the path on first use and keeps it. A drop file path shorter than the file name leaves
// it empty.
const std::string& endmon_path() {
    const std::string& sys = session_state.PCBSYSPATH;
    if (session_state.ENDMONPATH.empty() && sys.size() >= SysNameLength)
        session_state.ENDMONPATH = sys.substr(0, sys.size() - SysNameLength) + "ENDMON";
    return session_state.ENDMONPATH;
}

bool names_monitor(const std::string& upper) { return upper.find("HUBMON") != std::string::npos; }

// A number line: a leading blank for a value not negative, and a trailing one.
std::string number_line(double value) { return plain_decimal(value) + " "; }

}  // namespace

void read_endmon() {
    const std::string& path = endmon_path();
    session_state.MONITORNAME.clear();
    if (channels::exists(path, channels::Privacy::Private)) {
        tk_step(Site::Endmon, loc::Endmon, [&] {
            channels::close(WorkChannel);
            channels::open_input(WorkChannel, path, false, channels::Privacy::Private);
            session_state.MONITORNAME = channels::read_line(WorkChannel);
            UCONV(session_state.MONITORNAME);
            UCONV(SB.PROGB);
            if (names_monitor(session_state.MONITORNAME) || names_monitor(SB.PROGB)) {
                SB.MONDATE = channels::read_line(WorkChannel);
                session_state.MONITORALLOWED = channels::read_number(WorkChannel);
                session_state.PASSTHROUGH = channels::read_line(WorkChannel);
                SB.ALIASFIRST = channels::read_line(WorkChannel);
                SB.ALIASLAST = channels::read_line(WorkChannel);
                SB.SCORE = channels::read_number(WorkChannel);
            }
            channels::close(WorkChannel);
            channels::remove_file(path, channels::Privacy::Private);
        });
        if (session_state.MONITORALLOWED != 0 && session_state.MONITORALLOWED < supervision_state.ALLOWED)
            set_time_allowed(session_state.MONITORALLOWED);
    }
    if (SB.NODELOCK == 0 && SB.NETWORK == 1) node_in_use_step();
    SB.ERRMODE = errmode::Off;
}

void write_endmon() {
    // Closed even when nothing is to be written, because read_configuration() leaves this channel
    // open.
    channels::close(channels::ConfigChannel);
    if (session_state.MONITORNAME.empty()) return;
    const std::string& path = endmon_path();
    tk_step(Site::Other, loc::EndmonWrite, [&] {
        channels::close(channels::ConfigChannel);
        channels::open_output(channels::ConfigChannel, path, channels::Privacy::Private);
        // The order must match the reads in read_endmon(): name, date, seconds allowed,
        // pass-through, the two alias parts, score.
        const std::string lines[] = {
            SB.PROGB,
            date_text(),
            number_line(supervision_state.ALLOWED),
            session_state.PASSTHROUGH,
            SB.ALIASFIRST,
            SB.ALIASLAST,
            number_line(SB.SCORE),
        };
        for (const auto& l : lines) channels::write_line(channels::ConfigChannel, l);
        channels::close(channels::ConfigChannel);
    });
}

}  // namespace kestrel::detail
