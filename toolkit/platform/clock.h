// The clock: time of day with fractions and the date. Tests install a manual
// clock that they set, or that jumps to the next deadline when the door waits.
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
    // A continuous reading in seconds; deadlines are given in this measure.
    virtual double now() = 0;
    // The local date and time of a reading.
    virtual LocalTime local(double reading) = 0;
};

class SystemClock final : public Clock {
public:
    double now() override;
    LocalTime local(double reading) override;
};

class ManualClock final : public Clock {
public:
    ManualClock();
    double now() override { return t_; }
    LocalTime local(double reading) override;
    void set(int year, int month, int day, int hour, int minute, double second);
    void advance(double seconds) { t_ += seconds; }

private:
    double t_;
};

Clock& clock();
void set_clock(Clock* c);  // nullptr restores the system clock

inline LocalTime local_now() { return clock().local(clock().now()); }

}  // namespace kestrel::platform
