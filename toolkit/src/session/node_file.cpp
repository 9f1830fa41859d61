// The node-in-use file PROGB$ + "NET": keeps a single-node door to one node
// of a multi-node system at a time.
#include <string>

#include "core/failure_sites.h"
#include "core/state.h"
#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "terminal/terminal_internal.h"
#include "util/datetime.h"

namespace kestrel::detail {

namespace {

using channels::WorkChannel;

// Each statement is its own step, so a lock conflict retries only the lock.
template <class Step>
void node_step(Step&& step) {
    tk_step(Site::NodeFile, loc::NodeFile, step);
}

void take_file(const std::string& name) {
    node_step([&] {
        channels::close(WorkChannel);
        channels::open_output(WorkChannel, name, channels::Privacy::Closed);
    });
    // Ours from here on: a failure writing it must not leave it to close the
    // door on every node.
    SB.NODELOCK = 2;
    arm_lock_retries();
    node_step([] { channels::lock(WorkChannel); });
    node_step([] {
        channels::write_line(WorkChannel, date_text());
        CVTTIME();
        channels::write_line(WorkChannel, SB.HHMM);
        channels::write_line(WorkChannel, caller_record.NODETEXT);
        channels::unlock(WorkChannel);
        channels::close(WorkChannel);
    });
}

// Line 3 of the file: the node text of the node that holds it.
std::string holder_of(const std::string& name) {
    node_step([&] {
        channels::close(WorkChannel);
        channels::open_input(WorkChannel, name, false, channels::Privacy::Closed);
    });
    arm_lock_retries();
    node_step([] { channels::lock(WorkChannel); });
    std::string holder;
    node_step([&] {
        channels::read_line(WorkChannel);
        channels::read_line(WorkChannel);
        holder = channels::read_line(WorkChannel);
        channels::unlock(WorkChannel);
        channels::close(WorkChannel);
    });
    return holder;
}

void say(const std::string& text) { detail::put_text(text, detail::pending_presentation(), detail::LineEnd::CrLf); }

}  // namespace

void node_in_use_step() {
    const std::string name = SB.PROGB + "NET";
    if (!channels::exists(name, channels::Privacy::Private)) {
        take_file(name);
        return;
    }
    if (holder_of(name) == caller_record.NODETEXT) {
        SB.NODELOCK = 2;  // left by an earlier run on this node
        return;
    }
    say("");
    say("The other node is using this DOOR . . .");
    say("Please try again later . . .");
    say("");
    SB.DELAY = 4;
    DELAY_TIME(SB.DELAY);
    SB.NODELOCK = 0;
    detail::end_with_farewell();
}

}  // namespace kestrel::detail
