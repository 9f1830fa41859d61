// The top of the toolkit: what the door's entry point and the tests start
// a session with.
#pragma once

namespace kestrel::detail {

// Back to the state of program start: the session block and every folder's
// state, with the line, the channels, the monitor and the console closed, and
// the layers' hooks connected again. run_door starts with it; tests that run
// several sessions in one process call it between them.
void reset_all();

// Fills every layer's hooks into the layers above it; done before the door
// runs and again by reset_all.
void connect_layers();

}  // namespace kestrel::detail
