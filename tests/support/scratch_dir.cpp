/*
 * Makes a uniquely named directory under the system's temporary directory the process's current
 * directory, and on destruction goes back and deletes the whole tree. The current directory is
 * shared by the whole process, so nested objects must end in reverse order.
 */
#include "support/fixtures.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

ScratchDir::ScratchDir() {
    // mkdtemp overwrites the six X's in place, so the path needs its own writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrel-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    old_cwd_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
    // The error_code overloads keep a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::current_path(old_cwd_, ec);
    std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& content) const {
    auto full = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
}

std::string ScratchDir::read(const std::string& name) const {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(std::filesystem::path(path_) / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ScratchDir::exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::path(path_) / name);
}

}  // namespace testsupport
