// What the sysop sees of a transfer on the console (and so in
// kestrel-monitor): the protocol and command, the program's progress in one
// line kept up to date, and the outcome. The caller sees none of it.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::detail {

class TransferConsole {
public:
    // Shows "label: command" (or the command alone).
    TransferConsole(const std::string& label, const std::string& command);
    // A line of its own (a file that is not sent, say).
    void note(const std::string& text);
    // The program's latest report, written over the last one.
    void progress(const std::string& report);
    // The last report with figures stays; the outcome follows on a line of
    // its own.
    void outcome(const std::string& text, bool good);

private:
    void line(const std::string& text, int16_t fore);

    std::string shown_;     // the report on the progress row
    std::string latest_;    // the newest report, shown when due
    std::string figures_;   // the newest report with a number in it (bytes, blocks)
    double shown_at_ = -1;  // when the row was last written
};

}  // namespace kestrel::detail
