// The Souk, an on-line shopping door built on KESTREL.
#pragma once

namespace souk {

// The door's entry point: runs a whole session and returns its exit status.
int door_main(int argc, char** argv);

}  // namespace souk
