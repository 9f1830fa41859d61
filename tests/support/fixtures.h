// Shared test fixtures: a scratch directory that is the working directory for
// the test's duration.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    // Writes a file below the scratch directory (path relative to it).
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
    std::string old_cwd_;
};

}  // namespace testsupport

namespace dropfiles {
struct Caller;
}

namespace testsupport {

// Drop files for caller in dir/pcb, a door configuration file DOOR.CFG naming
// them (BBS "Test BBS", sysop "Sam Sysop", then door_lines), and
// KESTREL=PCBOARD in the environment. Returns the configuration file name.
std::string setup_bbs(const ScratchDir& dir, const dropfiles::Caller& caller,
                      const std::vector<std::string>& door_lines = {});

}  // namespace testsupport
