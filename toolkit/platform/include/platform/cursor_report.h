// The caller's terminal answers a cursor-position request (ESC "[6n") with
// ESC "[" row ";" column "R". The reports are taken out of what the caller
// sends, whatever comes around them, in pieces of any size.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrel::platform {

struct CursorPosition {
    int row = 0;
    int column = 0;
};

class CursorReports {
public:
    // The reports go onto reports, everything else onto rest. A report cut
    // off at the end of in waits for its rest.
    void feed(std::string_view in, std::string& rest, std::vector<CursorPosition>& reports);
    // What is waiting: the start of a report, or of something that is none.
    const std::string& pending() const { return pending_; }
    void clear() { pending_.clear(); }

private:
    std::string pending_;
};

}  // namespace kestrel::platform
