/*
 * Reads numbers from text and writes them back, for doubles and for Decimal, which counts
 * ten-thousandths in a 64-bit integer. Both readers start with scan, which splits the text into
 * digits and exponent; numeric_value passes these to strtod, while parse_decimal has units_of
 * build the integer digit by digit, so no binary fraction comes in. Decimal arithmetic raises the
 * Overflow failure instead of wrapping. The text functions put a blank where a minus sign would
 * stand, and amount_text builds on the Decimal form of plain_decimal.
 */
#include "kestrel/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "kestrel/failure.h"

namespace kestrel {

namespace {

constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();

// The pieces of the number at the start of a text.
struct Scanned {
    bool found = false;  // digits before or after the point
    bool negative = false;
    std::string_view whole;     // digits before the point
    std::string_view fraction;  // digits after it
    long exponent = 0;          // saturated far beyond any use
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns the index of the first non-digit at or after i, which is i itself when there is none to
// skip.
std::size_t digits_from(std::string_view text, std::size_t i) {
    while (i < text.size() && is_digit(text[i])) ++i;
    return i;
}

// Takes the longest number at the start and ignores what follows: "12.5E3x" gives whole "12",
// fraction "5" and exponent 3. The views point into text, which must outlive the result.
Scanned scan(std::string_view text) {
    Scanned s;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) s.negative = text[i++] == '-';
    std::size_t end = digits_from(text, i);
    s.whole = text.substr(i, end - i);
    i = end;
    if (i < text.size() && text[i] == '.') {
        end = digits_from(text, ++i);
        s.fraction = text.substr(i, end - i);
        i = end;
    }
    s.found = !s.whole.empty() || !s.fraction.empty();
    if (!s.found) return s;
    // An exponent counts only when digits follow it.
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
        std::size_t j = i + 1;
        bool minus = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) minus = text[j++] == '-';
        if (j < text.size() && is_digit(text[j])) {
            long e = 0;
            // The cap keeps a long run of exponent digits from overflowing e.
            for (; j < text.size() && is_digit(text[j]); ++j) e = std::min(e * 10 + (text[j] - '0'), 100000000L);
            s.exponent = minus ? -e : e;
        }
    }
    return s;
}

[[noreturn]] void overflow(const char* what) { raise_failure(fail::Overflow, what); }

// The digits of a scanned number with the point after `point` of them.
struct Digits {
    std::string_view whole, fraction;
    // May be negative or past the last digit: "1.5E-3" has point 1 - 3 = -2. at() supplies the
    // zeros on either side.
    long point;
    std::size_t size() const { return whole.size() + fraction.size(); }
    int at(long k) const {  // digit k, 0 outside
        if (k < 0 || k >= static_cast<long>(size())) return 0;
        auto u = static_cast<std::size_t>(k);
        return (u < whole.size() ? whole[u] : fraction[u - whole.size()]) - '0';
    }
};

// The magnitude in ten-thousandths, rounded half up; nullopt beyond the range.
std::optional<std::int64_t> units_of(const Digits& d) {
    // Leading zeros are skipped so that they do not count towards the length limit below.
    long first = 0;
    while (first < static_cast<long>(d.size()) && d.at(first) == 0) ++first;
    if (first == static_cast<long>(d.size())) return 0;
    // For "12.34565" the point is 2 and last is 6: the units are 123456, and the next digit, 5,
    // rounds them up to 123457, which is 12.3457.
    const long last = d.point + Decimal::Places;  // digits [first, last) make the units
    // The largest 64-bit value has 19 digits. This also keeps a huge exponent from running the
    // loop below for millions of turns.
    if (last - first > 19) return std::nullopt;
    std::int64_t units = 0;
    for (long k = first; k < last; ++k) {
        const int digit = d.at(k);
        // Tested before the multiplication, since signed overflow is undefined.
        if (units > (Max - digit) / 10) return std::nullopt;
        units = units * 10 + digit;
    }
    // When the number is far below one unit, last lies before first; the digit here is then 0 and
    // the result is 0.
    if (d.at(last) >= 5) {
        if (units == Max) return std::nullopt;
        ++units;
    }
    return units;
}

}  // namespace

// Text without a number gives 0, and so does one too large for a double, such as "1E999".
double numeric_value(const std::string& text) {
    const Scanned s = scan(text);
    if (!s.found) return 0;
    std::string num = s.negative ? "-" : "";
    num.append(s.whole).append(".").append(s.fraction);
    // The text is rebuilt with an 'e' because strtod does not take the 'D' exponents that scan
    // accepts.
    num += "e" + std::to_string(s.exponent);
    double v = std::strtod(num.c_str(), nullptr);
    if (!std::isfinite(v)) return 0;
    return v;
}

// ---- Decimal ----

Decimal Decimal::whole(std::int64_t n) {
    if (n > Max / Scale || n < -(Max / Scale)) overflow("whole amount out of range");
    return Decimal(n * Scale);
}

// Division truncates towards zero, so a negative value with a remainder needs one less: -1.5 is
// -15000 units, the quotient is -1 and the result -2.
std::int64_t Decimal::floor() const {
    std::int64_t q = units_ / Scale;
    if (units_ % Scale < 0) --q;
    return q;
}

// Rounds halves away from zero by working on the magnitude. 2.345 to two places is 23450 units
// with step 100: down is 23400, the remaining 50 reaches half a step, and the result is 2.35;
// -2.345 gives -2.35.
Decimal Decimal::rounded(int places) const {
    std::int64_t step = 1;
    for (int i = places; i < Places; ++i) step *= 10;
    if (step == 1) return *this;
    // The least 64-bit value has no positive counterpart, so its magnitude could not be formed.
    if (units_ == std::numeric_limits<std::int64_t>::min()) overflow("rounding out of range");
    const std::int64_t magnitude = units_ < 0 ? -units_ : units_;
    const std::int64_t down = magnitude / step * step;
    const bool up = magnitude - down >= step / 2;
    if (up && down > Max - step) overflow("rounding out of range");
    const std::int64_t r = up ? down + step : down;
    return Decimal(units_ < 0 ? -r : r);
}

Decimal Decimal::operator-() const {
    if (units_ == std::numeric_limits<std::int64_t>::min()) overflow("negation out of range");
    return Decimal(-units_);
}

Decimal Decimal::operator+(Decimal other) const {
    std::int64_t r;
    if (__builtin_add_overflow(units_, other.units_, &r)) overflow("sum out of range");
    return Decimal(r);
}

Decimal Decimal::operator-(Decimal other) const {
    std::int64_t r;
    if (__builtin_sub_overflow(units_, other.units_, &r)) overflow("difference out of range");
    return Decimal(r);
}

Decimal Decimal::operator*(std::int64_t n) const {
    std::int64_t r;
    if (__builtin_mul_overflow(units_, n, &r)) overflow("product out of range");
    return Decimal(r);
}

// Text without digits is zero, not nullopt; nullopt means only that the number is out of range.
// Use plain_amount where malformed text must be told apart.
std::optional<Decimal> parse_decimal(std::string_view text) {
    const Scanned s = scan(text);
    if (!s.found) return Decimal{};
    const auto units = units_of({s.whole, s.fraction, static_cast<long>(s.whole.size()) + s.exponent});
    if (!units) return std::nullopt;
    return Decimal::from_units(s.negative ? -*units : *units);
}

Decimal decimal_value(std::string_view text) {
    if (auto v = parse_decimal(text)) return *v;
    overflow("number out of range");
}

// Stricter than parse_decimal: between outer blanks only digits and one point may stand, with no
// sign or exponent. "12." and ".5" pass; "." fails for want of a digit and "1.23456" for having
// more than four decimals, so nothing is ever rounded.
std::optional<Decimal> plain_amount(std::string_view text) {
    std::size_t from = text.find_first_not_of(' ');
    if (from == std::string_view::npos) return std::nullopt;
    std::size_t to = text.find_last_not_of(' ') + 1;
    std::string_view t = text.substr(from, to - from);
    std::size_t end = digits_from(t, 0);
    const std::size_t whole = end;
    std::size_t decimals = 0;
    if (end < t.size() && t[end] == '.') {
        std::size_t after = digits_from(t, end + 1);
        decimals = after - end - 1;
        end = after;
    }
    if (end != t.size() || whole + decimals == 0 || decimals > Decimal::Places) return std::nullopt;
    return parse_decimal(t);
}

// ---- Texts ----

namespace {

// Decimal text of v rounded to `digits` significant digits, in fixed notation,
// without trailing zeros or a zero before the point.
std::string fixed_significant(double v, int digits) {
    std::string sign = v < 0 ? "-" : " ";
    double a = std::fabs(v);
    // Zero has no leading significant digit to place, and infinities and NaN are shown as zero
    // too.
    if (a == 0 || !std::isfinite(a)) return " 0";
    char buf[64];
    // One digit stands before the point, so digits - 1 decimals give the wanted count. The
    // rounding is done here, and the exponent already reflects a carry such as 9.99 to 10.
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, a);
    // buf: d.ddddddde[+-]XX
    std::string mant;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p != '.') mant += *p;
    int exp = std::atoi(p + 1);
    while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
    std::string out;
    // 0.05 has mantissa "5" and point -1, giving ".05"; 1500 has "15" and point 4, giving "1500";
    // 12.5 has "125" and point 2, giving "12.5".
    int point = exp + 1;  // digits before the point
    if (point <= 0) {
        out = "." + std::string(static_cast<std::size_t>(-point), '0') + mant;
    } else if (point >= static_cast<int>(mant.size())) {
        out = mant + std::string(static_cast<std::size_t>(point) - mant.size(), '0');
    } else {
        out = mant.substr(0, static_cast<std::size_t>(point)) + "." + mant.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}

}  // namespace

std::string plain_decimal(float value) { return fixed_significant(static_cast<double>(value), 7); }

std::string plain_decimal(double value) { return fixed_significant(value, 15); }

std::string plain_integer(long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, value < 0 ? "%ld" : " %ld", value);
    return buf;
}

std::string plain_decimal(Decimal value) {
    const std::int64_t u = value.units();
    // The magnitude as unsigned, so that the least value has one too.
    const std::uint64_t magnitude = u < 0 ? 0 - static_cast<std::uint64_t>(u) : static_cast<std::uint64_t>(u);
    const auto scale = static_cast<std::uint64_t>(Decimal::Scale);
    std::string out = u < 0 ? "-" : " ";
    const std::uint64_t whole = magnitude / scale;
    if (whole != 0 || magnitude == 0) out += std::to_string(whole);
    // Adding the scale keeps the fraction's leading zeros: 0.05 is 500 units, 10500 loses its
    // first digit to leave "0500", and trimming gives ".05".
    std::string fraction = std::to_string(magnitude % scale + scale).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

// Shows at least two decimals but does not round, so a third or fourth decimal stays. 5 becomes "
// 5.00", and 10000.5 becomes "10000.50", one wider than the column.
std::string amount_text(Decimal value) {
    std::string t = plain_decimal(value);
    auto dot = t.find('.');
    if (dot == std::string::npos) {
        t += ".00";
    } else if (dot + 2 == t.size()) {
        t += "0";
    }
    // Amounts up to 9999.99 keep the 7-character column: the sign blank gives
    // way. Larger amounts get a wider field.
    if (t.size() > 7 && t[0] == ' ') t.erase(0, 1);
    if (t.size() < 7) t.insert(0, 7 - t.size(), ' ');
    return t;
}

}  // namespace kestrel
