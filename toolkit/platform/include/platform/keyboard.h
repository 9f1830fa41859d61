// The local keyboard: keys of the sysop, as characters or NUL + scan code.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "key_decoder.h"

namespace kestrel::platform {

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Descriptor to wait on, -1 when there is none.
    virtual int fd() const { return -1; }
    // One key without waiting; false when none is there.
    virtual bool read_key(std::string& key) = 0;
    // The same without asking the device: only keys already read.
    virtual bool read_held_key(std::string& key) { return read_key(key); }
    // Earliest time the keyboard needs another look without new input (the
    // escape timer), or a huge value.
    virtual double deadline() const { return 1e300; }
};

// Keys from the sysop's terminal in raw mode, decoded by KeyDecoder. With
// take_modes the keyboard puts the terminal in that mode itself (for a
// terminal no renderer took) and gives the modes back when it goes.
class TtyKeyboard final : public Keyboard {
public:
    explicit TtyKeyboard(int fd, bool take_modes = false);
    ~TtyKeyboard() override;
    TtyKeyboard(const TtyKeyboard&) = delete;
    TtyKeyboard& operator=(const TtyKeyboard&) = delete;
    // The terminal's own modes while a shell runs, then the keyboard's again.
    void suspend();
    void resume();
    int fd() const override { return fd_; }
    bool read_key(std::string& key) override;
    bool read_held_key(std::string& key) override;
    double deadline() const override { return decoder_.deadline(); }
    // A wait just saw nothing on the terminal: the next read_key() does not
    // ask it again.
    void mark_quiet() { quiet_ = true; }

private:
    int fd_;
    bool took_modes_ = false;
    bool quiet_ = false;
    KeyDecoder decoder_;
};

// Async-signal-safe: gives back the modes a TtyKeyboard took, for a fatal signal.
void emergency_keyboard_restore();

// Keys put in by a program: tests, and the remote sysop console.
class QueueKeyboard final : public Keyboard {
public:
    void push(const std::string& key) { keys_.push_back(key); }
    bool empty() const { return keys_.empty(); }
    bool read_key(std::string& key) override;

private:
    std::deque<std::string> keys_;
};

}  // namespace kestrel::platform
