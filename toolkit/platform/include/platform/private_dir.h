// Private directories of the door's own (a transfer's working directory):
// emptied and removed whole, and the ones a door that died left behind told
// from those in use by a lock that lives as long as the door holds them.
#pragma once

#include <string>

namespace kestrel::platform {

// Removes everything below the directory dir, never following a link. It
// reads the directory through a descriptor of its own, so the position of
// dir (or of a dup of it) does not matter. True when dir is empty after.
bool empty_tree(int dir);

// Marks dir as in use for as long as this descriptor stays open; false when
// another holds it.
bool hold_dir(int dir);

// Removes, with all they hold, the directories in parent whose names begin
// with prefix that are the effective user's own and that no live process
// holds: those a door that was killed left behind. Links are never followed.
// Returns how many were removed.
int sweep_abandoned(const std::string& parent, const std::string& prefix);

}  // namespace kestrel::platform
