// Numeric value of a text, exact decimal amounts, and the decimal texts of
// values.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrel/api.h"

namespace kestrel {

// The number written at the start of text (leading blanks skipped), 0 when
// there is none.
KESTREL_API double numeric_value(const std::string& text);

// An exact decimal amount (money, weights, rates): a 64-bit count of
// ten-thousandths. Arithmetic is checked: a result outside the range throws
// Failure with the code fail::Overflow.
class KESTREL_API Decimal {
public:
    static constexpr int Places = 4;
    static constexpr std::int64_t Scale = 10000;

    constexpr Decimal() = default;
    static constexpr Decimal from_units(std::int64_t units) { return Decimal(units); }
    static Decimal whole(std::int64_t n);

    constexpr std::int64_t units() const { return units_; }
    constexpr bool is_zero() const { return units_ == 0; }
    constexpr bool is_negative() const { return units_ < 0; }

    // The whole part rounded towards minus infinity.
    std::int64_t floor() const;
    // Rounded to places decimals (0 to 4), halves away from zero.
    Decimal rounded(int places) const;

    Decimal operator-() const;
    Decimal operator+(Decimal other) const;
    Decimal operator-(Decimal other) const;
    Decimal operator*(std::int64_t n) const;
    Decimal& operator+=(Decimal other) { return *this = *this + other; }

    friend constexpr bool operator==(Decimal, Decimal) = default;
    friend constexpr auto operator<=>(Decimal, Decimal) = default;

private:
    constexpr explicit Decimal(std::int64_t units) : units_(units) {}
    std::int64_t units_ = 0;
};

// The number at the start of text, read exactly like numeric_value (an
// exponent counts when digits follow it), digits past the fourth decimal
// rounded; nullopt when it lies outside Decimal's range.
KESTREL_API std::optional<Decimal> parse_decimal(std::string_view text);

// The numeric value of text as a Decimal, 0 when there is none; a number
// outside the range throws Failure with fail::Overflow.
KESTREL_API Decimal decimal_value(std::string_view text);

// A plain amount: digits with at most one point and at most four decimals,
// blanks allowed around it, nothing else (no sign, no exponent); nullopt
// otherwise, and for an empty or blank text.
KESTREL_API std::optional<Decimal> plain_amount(std::string_view text);

// Plain decimal text of a single-precision value: a leading blank for a value
// not negative ("-" otherwise), at most 7 significant digits, no trailing
// zeros, no point for a whole number, no zero before the point.
KESTREL_API std::string plain_decimal(float value);

// Like plain_decimal for a double, with up to 15 significant digits.
KESTREL_API std::string plain_decimal(double value);

// The same form for an exact amount, with all its digits: " 59.9", " 120",
// " .5", "-2.125".
KESTREL_API std::string plain_decimal(Decimal value);

// The same form for a whole number: " 57", " 0", "-1".
KESTREL_API std::string plain_integer(long value);

// The 7-character right-aligned money text: 12.5 -> "  12.50", 0.5 -> "    .50",
// 2.125 -> "  2.125"; from 10000 on the field grows ("10000.00").
KESTREL_API std::string amount_text(Decimal value);

// Doubles rounded to whole numbers, exactly, inline: neither the door nor the
// library needs the maths library for them. A double of 2^52 or more, infinite
// or not a number, is returned as it is; a zero result carries no sign.
inline constexpr double round_toward_zero(double x) {
    constexpr double AllWhole = 4503599627370496.0;  // 2^52: from here every double is whole
    if (!(x < AllWhole && x > -AllWhole)) return x;
    return static_cast<double>(static_cast<std::int64_t>(x));
}

inline constexpr double round_down(double x) {
    const double t = round_toward_zero(x);
    return t > x ? t - 1.0 : t;
}

inline constexpr double round_up(double x) {
    const double t = round_toward_zero(x);
    return t < x ? t + 1.0 : t;
}

// Halves away from zero: 2.5 -> 3, -2.5 -> -3.
inline constexpr double round_half_away(double x) {
    if (x < 0) return -round_half_away(-x);
    const double t = round_toward_zero(x);
    return x - t >= 0.5 ? t + 1.0 : t;  // x - t is exact for x >= 0
}

// Halves to the even neighbour: 2.5 -> 2, 3.5 -> 4.
inline constexpr double round_half_even(double x) {
    if (x < 0) return -round_half_even(-x);
    const double t = round_toward_zero(x);
    const double part = x - t;
    if (part > 0.5 || (part == 0.5 && round_toward_zero(t * 0.5) * 2.0 != t)) return t + 1.0;
    return t;
}

}  // namespace kestrel
