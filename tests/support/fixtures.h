// Shared test fixtures: a scratch directory that is the working directory for
// the test's duration.
#pragma once

#include <string>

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
