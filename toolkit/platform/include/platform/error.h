// Errors of the Linux layer. Its operations never throw: they return what
// went wrong as a value, and the toolkit decides what that means to a door.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kestrel::platform {

struct Error {
    enum class Kind {
        Unavailable,  // the line or resource cannot be had
        Settings,     // the device refused its settings
        TimedOut,     // the line took nothing for too long
        System,       // a system call failed: number is its errno
        Refused,      // a file is not one the door may use: detail says why
    };
    Kind kind;
    std::string detail;  // what failed, for the sysop's eyes only
    int number = 0;      // the errno behind it, 0 when there is none
};

// The outcome of an operation that returns nothing else.
class [[nodiscard]] Status {
public:
    Status() = default;                                // success
    Status(Error error) : error_(std::move(error)) {}  // a failure, from an Error
    bool ok() const { return !error_; }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

// A value, or what kept it from being had.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : held_(std::move(value)) {}
    Result(Error error) : held_(std::move(error)) {}
    bool ok() const { return held_.index() == 0; }
    const Error& error() const { return std::get<1>(held_); }
    T& value() { return std::get<0>(held_); }
    const T& value() const { return std::get<0>(held_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    Status status() const { return ok() ? Status() : Status(error()); }

private:
    std::variant<T, Error> held_;
};

}  // namespace kestrel::platform
