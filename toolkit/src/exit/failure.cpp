#include "kestrel/failure.h"

#include "core/failure_sites.h"
#include "core/state.h"
#include "exit/exit_state.h"
#include "io/io.h"

namespace kestrel {

using namespace detail;

namespace {
DoorFailureHandler door_handler = nullptr;
}

void set_door_failure_handler(DoorFailureHandler handler) { door_handler = handler; }

Resume handle_door_failure(const Failure& failure, int16_t location) {
    lift_signal_holds();
    exit_state.DOORLOCATION = location;
    if (!door_handler) return handle_toolkit_failure(failure.code, location, Site::Other, failure.detail);
    // A failure met inside the handler leaves the outer one being dealt with.
    const int16_t outer_code = exit_state.DOORCODE;
    std::string outer_detail = exit_state.DOORDETAIL;
    exit_state.DOORCODE = failure.code;
    exit_state.DOORDETAIL = failure.detail;
    Resume resume;
    try {
        resume = door_handler(failure.code, location);
    } catch (const ProgramEnd&) {
        throw;
    } catch (...) {
        exit_state.DOORCODE = outer_code;  // the door went on elsewhere
        exit_state.DOORDETAIL = std::move(outer_detail);
        throw;
    }
    exit_state.DOORCODE = outer_code;  // retried or passed over
    exit_state.DOORDETAIL = std::move(outer_detail);
    return resume;
}

}  // namespace kestrel
