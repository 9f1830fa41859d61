// Plumbing shared by the fuzz targets: a scratch directory, a manual clock
// that jumps to the next deadline, and a caller on a socket pair who types the
// fuzzer's bytes and hangs up when they are used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/wait.h"

namespace fuzzsupport {

// The process's scratch directory, made on first use and made the working
// directory; clean() empties it between inputs.
const std::string& scratch();
void clean();
void write_file(const std::string& name, std::string_view bytes);

// Splits data at each byte sep; at most parts pieces (the last takes the rest).
std::vector<std::string> split(std::string_view data, char sep, std::size_t parts);

class Run {
public:
    // remote: the caller is on a socket pair named by KESTREL_COM1.
    explicit Run(bool remote);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The toolkit as INITIALIZE leaves it for a caller, without drop files.
    void begin_terminal(bool ansi = true);
    // Bytes the caller types while the door waits, then a hang-up.
    void type(std::string_view bytes) { typed_.append(bytes); }

    // Runs body; a program end, a failure that escaped and a door that would
    // wait for ever all end the run. Returns the exit status or -1.
    int block(const std::function<void()>& body);

    kestrel::platform::ManualClock& clock() { return clock_; }
    const std::string& line_spec() const { return spec_; }

    // Called by the waiter before the door sleeps: reads what the door sent,
    // types more or hangs up. False when nothing changed.
    bool idle();

private:
    kestrel::platform::ManualClock clock_;
    std::unique_ptr<kestrel::platform::Waiter> waiter_;
    int near_ = -1;
    int far_ = -1;
    std::string spec_;
    std::string typed_;
    std::size_t sent_ = 0;
};

}  // namespace fuzzsupport
