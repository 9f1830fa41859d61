// Pieces shared by the off-line order upload, the catalogue download and the
// door's failure handler.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "door.h"

namespace souk::transfer {

// Location numbers: the upload up to the reading of the received file (its
// display has no file steps of its own) and the whole download.
inline constexpr int16_t LocUpload = 8000;
inline constexpr int16_t LocDownload = 9993;

inline constexpr int Protocols = 8;

struct Protocol {
    const char* name;
    const char* receive;  // upload command line, followed by the received file's name
    const char* send;     // download command line
};

extern const std::array<Protocol, Protocols> protocols;

// NODE with the blanks at both ends removed.
std::string node_text();

// The protocol menu; returns the chosen number, or 0 for none.
int choose_protocol(const std::string& prompt);

// The door's files that hold card data or its totals: never sent to a caller.
extern const std::vector<std::string> private_files;

// Runs the lines of a batch file on the caller's line (the file is written
// for the sysop to see and removed again).
kestrel::BatchRun run_batch(int16_t location, const std::string& name, const std::vector<std::string>& lines,
                            kestrel::BatchFiles files);

// Deletes the received order when the dialogue is left before its own
// deletion step (a failure, a hang-up), so no card data stay behind.
class Leftover {
public:
    explicit Leftover(std::string name) : name_(std::move(name)) {}
    ~Leftover();
    Leftover(const Leftover&) = delete;
    Leftover& operator=(const Leftover&) = delete;
    void done() { name_.clear(); }

private:
    std::string name_;
};

}  // namespace souk::transfer
