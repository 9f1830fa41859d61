#include <array>
#include <cstdio>
#include <string>

#include "kestrel/kestrel.h"
#include "platform/clock.h"
#include "util/datetime.h"

namespace kestrel {

namespace {

constexpr std::array<int, 13> days_before = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr std::array<int, 13> days_before_leap = {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
constexpr std::array<const char*, 7> weekday_names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 13> month_names = {"",        "January",  "February", "March",  "April",
                                                     "May",     "June",     "July",     "August", "September",
                                                     "October", "November", "December"};

// The low four bits of an ASCII digit are its value ('7' is 0x37, giving 7). A blank or a position
// past the end counts as 0, so a short text needs no length check first.
int digit_at(const std::string& text, std::size_t pos) {
    return pos < text.size() ? (static_cast<unsigned char>(text[pos]) & 15) : 0;
}

std::string two_digits(int v) {
    if (v >= 0 && v < 100) return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string decimal(int v) { return std::to_string(v); }

// Writes piece into result so that it ends at the result's last character;
// what would fall left of the text is dropped.
void put_right(std::string& result, const std::string& piece, std::size_t end_gap = 0) {
    if (result.size() <= end_gap) return;
    std::size_t end = result.size() - end_gap;  // one past the last position written
    std::size_t n = piece.size() < end ? piece.size() : end;
    result.replace(end - n, n, piece, piece.size() - n, n);
}

void put_name(std::string& result, const char* name) {
    std::string padded(name);
    // Nine is the length of the longest names, Wednesday and September; padding to it blanks out
    // whatever a longer name left in the field.
    padded.resize(9, ' ');
    std::size_t n = result.size() < 9 ? result.size() : 9;
    result.replace(0, n, padded, 0, n);
}

}  // namespace

void QTIMER(int16_t& hours, int16_t& minutes, int16_t& seconds, int32_t& total) {
    auto t = platform::local_now();
    hours = static_cast<int16_t>(t.hour);
    minutes = static_cast<int16_t>(t.minute);
    seconds = static_cast<int16_t>(t.second);
    // Seconds since midnight: 23:59:59 gives 86399, which would not fit an int16_t.
    total = t.hour * 3600 + t.minute * 60 + t.second;
}

void FORMATTIME() {
    // Runs between every two lines of output: no temporaries on the usual path.
    if (SB.HOURS >= 0 && SB.HOURS < 100 && SB.MINUTES >= 0 && SB.MINUTES < 100) {
        const char text[5] = {static_cast<char>('0' + SB.HOURS / 10), static_cast<char>('0' + SB.HOURS % 10), ':',
                              static_cast<char>('0' + SB.MINUTES / 10), static_cast<char>('0' + SB.MINUTES % 10)};
        // The text is assigned only when it differs, so repeated calls within one minute leave the
        // string alone.
        if (SB.HHMM.size() != sizeof text || SB.HHMM.compare(0, sizeof text, text, sizeof text) != 0)
            SB.HHMM.assign(text, sizeof text);
        return;
    }
    SB.HHMM = two_digits(SB.HOURS) + ":" + two_digits(SB.MINUTES);
}

void CVTTIME() {
    GETTIME();
    FORMATTIME();
}

void QDATEIN(const std::string& date, std::string& result, const std::string& op, int16_t& status) {
    status = -1;
    int month = digit_at(date, 0) * 10 + digit_at(date, 1);
    int day = digit_at(date, 3) * 10 + digit_at(date, 4);
    int year = 0;
    if (date.size() == 10) {
        year = digit_at(date, 6) * 1000 + digit_at(date, 7) * 100 + digit_at(date, 8) * 10 + digit_at(date, 9);
    } else {
        year = digit_at(date, 6) * 10 + digit_at(date, 7) + 1900;
    }
    // A month outside the calendar has no table entry: nothing is converted.
    if (month < 1 || month > 12 || op.empty()) return;
    bool leap = year % 4 == 0;
    int d = (leap ? days_before_leap : days_before)[month] + day;
    int w = (((year - 1) % 100) * 36525 / 100 + d + 1) % 7;
    int yy = year % 100;

    switch (op[0] | 0x20) {
    case 'w':
        put_name(result, weekday_names[w]);
        status = static_cast<int16_t>(std::string(weekday_names[w]).size());
        return;
    case 'm':
        put_name(result, month_names[month]);
        status = static_cast<int16_t>(std::string(month_names[month]).size());
        return;
    case 'd':
        result.assign(result.size(), '0');
        put_right(result, decimal(d));
        break;
    case 'j':
        result.assign(result.size(), '0');
        put_right(result, decimal(d));
        if (result.size() >= 2) {
            std::string y = decimal(yy);
            result.replace(2 - y.size(), y.size(), y);
        }
        break;
    case 'n': {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02d %.3s %04d", day, month_names[month], year);
        put_right(result, buf);
        break;
    }
    case 'u':
        put_right(result, two_digits(month) + "/" + two_digits(day) + "/", 2);
        put_right(result, decimal(yy));
        break;
    case 'e':
        put_right(result, two_digits(day) + "/" + two_digits(month) + "/", 2);
        put_right(result, decimal(yy));
        break;
    case 'o':
        put_right(result, "/" + two_digits(month) + "/" + two_digits(day));
        put_right(result, decimal(yy), 6);
        break;
    case 's': {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, month, day);
        put_right(result, buf);
        break;
    }
    default: return;
    }
    status = 0;
}

namespace detail {

std::string date_text() {
    auto t = platform::local_now();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month, t.day, t.year);
    return buf;
}

}  // namespace detail

std::string system_date() { return detail::date_text(); }

std::string system_time() {
    auto t = platform::local_now();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

void GETTIME() {
    auto t = platform::local_now();
    SB.HOURS = static_cast<int16_t>(t.hour);
    SB.MINUTES = static_cast<int16_t>(t.minute);
    SB.SECONDS = static_cast<int16_t>(t.second);
    SB.NOW = t.since_midnight;
}

}  // namespace kestrel
