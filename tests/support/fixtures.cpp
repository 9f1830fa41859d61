/*
 * Writes the caller's drop files under pcb and a CRLF configuration file that names them, with
 * door_lines at its end.
 */
#include "support/fixtures.h"

#include <cstdlib>
#include <filesystem>

#include "dropfiles/dropfiles.h"

namespace testsupport {

std::string setup_bbs(const ScratchDir& dir, const dropfiles::Caller& caller,
                      const std::vector<std::string>& door_lines) {
    std::filesystem::create_directories(std::filesystem::path(dir.path()) / "pcb");
    auto written = dropfiles::write_files(caller, dir.path() + "/pcb");
    std::string cfg = written.pcboard_sys + "\r\nTest BBS\r\nSam\r\nSysop\r\n";
    for (const auto& l : door_lines) cfg += l + "\r\n";
    dir.write("DOOR.CFG", cfg);
    setenv("KESTREL", "PCBOARD", 1);
    // The name is relative, so it resolves only while the scratch directory is current.
    return "DOOR.CFG";
}

}  // namespace testsupport
