// The clocks: a steady one for intervals and deadlines, and the time of day
// for what is shown and stamped. Tests install a manual clock whose two
// readings they move together, or the time of day alone (a clock step).
#pragma once

#include <cstdint>

namespace kestrel::platform {

struct LocalTime {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    double since_midnight = 0;  // seconds with fraction
};

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a clock that only runs forward, whatever is done to the
    // time of day; every interval and deadline is measured on it.
    virtual double now() = 0;
    // now() as the kernel last stepped it, up to a tick (a few ms) behind and
    // much cheaper to read: for the checks between lines of output that
    // need no finer time.
    virtual double coarse_now() { return now(); }
    // Seconds since the epoch on the time of day, which may step either way.
    virtual double wall() = 0;
    // The local date and time of a wall reading.
    virtual LocalTime local(double wall_reading) = 0;
};

class SystemClock final : public Clock {
public:
    double now() override;
    double coarse_now() override;
    double wall() override;
    LocalTime local(double wall_reading) override;
};

class ManualClock final : public Clock {
public:
    ManualClock();
    double now() override { return steady_; }
    double wall() override { return wall_; }
    LocalTime local(double wall_reading) override;
    // Time passes: both readings move.
    void advance(double seconds) {
        steady_ += seconds;
        wall_ += seconds;
    }
    // The time of day is set or stepped; the steady clock does not move.
    void set(int year, int month, int day, int hour, int minute, double second);
    void step(double seconds) { wall_ += seconds; }

private:
    double steady_ = 100000;
    double wall_ = 0;
};

Clock& clock();
void set_clock(Clock* c);  // nullptr restores the system clock

inline LocalTime local_now() { return clock().local(clock().wall()); }

}  // namespace kestrel::platform
