// The toolkit as INITIALIZE leaves it for a caller, without drop files: for
// tests and fuzz targets of single procedures. Needs nothing of GoogleTest.
#pragma once

#include <string>

namespace testsupport {

// line_name: the caller's line ("fd:N"), or empty for a local session.
void begin_test_terminal(const std::string& line_name, bool ansi, const std::string& door_title);

}  // namespace testsupport
