// File names from DOS systems on a case-sensitive file system.
#pragma once

#include <string>
#include <vector>

namespace kestrel::dos_names {

// The existing spelling of path: as given when it exists, else each component
// found case-insensitively in its directory. Components that exist in no
// spelling are kept as given, so a new file gets the name as written.
std::string resolve(const std::string& path);

// Case-insensitive match of name against a pattern with * and ?.
bool wildcard_match(const std::string& pattern, const std::string& name);

// Ordinary, non-hidden files matching a pattern (wildcards in the last
// component only), case-insensitively.
std::vector<std::string> find_files(const std::string& pattern);

}  // namespace kestrel::dos_names
