#include "platform/clock.h"

#include <ctime>

namespace kestrel::platform {

namespace {

SystemClock system_clock;
Clock* current = &system_clock;

LocalTime from_tm(const std::tm& tm, double fraction) {
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.since_midnight = t.hour * 3600.0 + t.minute * 60.0 + t.second + fraction;
    return t;
}

double seconds_of(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

double SystemClock::now() { return seconds_of(CLOCK_MONOTONIC); }

double SystemClock::coarse_now() { return seconds_of(CLOCK_MONOTONIC_COARSE); }

double SystemClock::wall() { return seconds_of(CLOCK_REALTIME); }

LocalTime SystemClock::local(double reading) {
    auto whole = static_cast<std::time_t>(reading);
    // The door reads the clock between every two lines: the calendar of a
    // second is worked out once.
    static thread_local std::time_t cached_whole = -1;
    static thread_local LocalTime cached{};
    if (whole != cached_whole) {
        std::tm tm{};
        localtime_r(&whole, &tm);
        cached = from_tm(tm, 0);
        cached_whole = whole;
    }
    LocalTime t = cached;
    t.since_midnight += reading - static_cast<double>(whole);
    return t;
}

// The manual clock counts seconds of a calendar without time zones, so what a
// test sets is what the door reads.
ManualClock::ManualClock() { set(1989, 1, 16, 12, 0, 0); }

void ManualClock::set(int year, int month, int day, int hour, int minute, double second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    wall_ = static_cast<double>(timegm(&tm)) + second;
}

LocalTime ManualClock::local(double reading) {
    auto whole = static_cast<std::time_t>(reading);
    if (static_cast<double>(whole) > reading) --whole;
    std::tm tm{};
    gmtime_r(&whole, &tm);
    return from_tm(tm, reading - static_cast<double>(whole));
}

Clock& clock() { return *current; }

void set_clock(Clock* c) { current = c ? c : &system_clock; }

}  // namespace kestrel::platform
