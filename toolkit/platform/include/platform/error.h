// Errors of the Linux layer. Its operations never throw: they return what
// went wrong as a value, and the toolkit decides what that means to a door.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kestrel::platform {

struct Error {
    enum class Kind {
        Unavailable,  // the line or resource cannot be had
        Settings,     // the device refused its settings
        TimedOut,     // the line took nothing for too long
    };
    Kind kind;
    std::string detail;  // what failed, for the sysop's eyes only
};

// The outcome of an operation that returns nothing else.
class [[nodiscard]] Status {
public:
    Status() = default;  // success
    Status(Error error) : error_(std::move(error)) {}  // a failure, from an Error
    bool ok() const { return !error_; }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

}  // namespace kestrel::platform
