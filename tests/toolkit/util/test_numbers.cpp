/*
 * Pins down how text is read as a number, how numbers are written as text, and how both kinds of
 * number are rounded. Doubles and floats are read and written leniently, while Decimal is an exact
 * 64-bit count of ten-thousandths whose operations fail with Overflow instead of wrapping. Nearly
 * every test is a table walked by a loop, with the input added to the message so that a failing
 * row can be told apart. Decimal inputs are mostly built from text with dec, so those rows also
 * depend on the reading of decimals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kestrel/failure.h"
#include "kestrel/numbers.h"
#include "support/money.h"

using kestrel::amount_text;
using kestrel::Decimal;
using kestrel::decimal_value;
using kestrel::parse_decimal;
using kestrel::plain_amount;
using testsupport::dec;
using kestrel::numeric_value;
using kestrel::plain_decimal;

// Leading blanks are skipped and reading stops at the first character that can't continue the
// number, so 9,5 is 9. An exponent mark without digits is ignored (1E is 1), and text with no
// number gives 0. A number too large for a double also gives 0, not infinity.
TEST(NumericValue, ReadsTheNumberAtTheStart) {
    struct Case {
        const char* text;
        double value;
    };
    // clang-format off
    const Case cases[] = {
        {"24.95", 24.95}, {"  3", 3},      {"-1", -1},     {"abc", 0},    {"", 0},      {"12abc", 12},
        {".5", 0.5},      {"1.5E2", 150},  {"1E", 1},      {"+7", 7},     {"04", 4},    {"1 2", 1},
        {"-", 0},         {".", 0},        {"1e999", 0},   {"9,5", 9},    {"  -.25x", -0.25},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(numeric_value(c.text), c.value) << c.text;
}

// Seven significant digits are kept: 12345678 fits a float exactly, yet is written 12345680. The
// same limit hides the error in 100.1f + 0.2f. A figure that isn't negative gets a blank where the
// minus would stand, and the zero before the point is dropped.
TEST(PlainDecimal, SinglePrecisionTexts) {
    struct Case {
        float value;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {59.9f, " 59.9"}, {120.0f, " 120"},  {0.5f, " .5"},   {-0.5f, "-.5"},    {0.0f, " 0"},
        {3.0f, " 3"},     {2.125f, " 2.125"}, {17.5f, " 17.5"}, {1234567.0f, " 1234567"},
        {12345678.0f, " 12345680"}, {0.001f, " .001"}, {100.1f + 0.2f, " 100.3"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(plain_decimal(c.value), c.text) << c.value;
}

// Doubles get fifteen significant digits, as the row for 1/3 shows. Infinities and NaN have no
// digits to write and come out as zero, without a minus even for negative infinity.
TEST(PlainDecimal, DoublePrecisionTexts) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.0, " 1"},
        {0.1, " .1"},
        {-2.5, "-2.5"},
        {1.0 / 3, " .333333333333333"},
        {123456789012345.0, " 123456789012345"},
        {0.0, " 0"},
        {std::numeric_limits<double>::infinity(), " 0"},
        {-std::numeric_limits<double>::infinity(), " 0"},
        {std::numeric_limits<double>::quiet_NaN(), " 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_decimal(c.value), c.text) << c.value;
}

// The blank keeps the sign's place, so 57 takes three characters. The last two rows are the ends
// of the 16-bit range.
TEST(PlainInteger, BlankOrMinusInFront) {
    struct Case {
        long value;
        const char* text;
    };
    const Case cases[] = {{57, " 57"}, {0, " 0"}, {-1, "-1"}, {32767, " 32767"}, {-32768, "-32768"}};
    for (const auto& c : cases) EXPECT_EQ(kestrel::plain_integer(c.value), c.text) << c.value;
}

// Seven is a minimum width: 10000 needs eight characters and gets them uncut. At least two
// decimals are written, and up to four when the value has them, as in 1.0625. The zero before the
// point is dropped for fractions, but zero itself is written 0.00.
TEST(AmountText, SevenCharactersRightAligned) {
    struct Case {
        const char* value;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {"12.5", "  12.50"},     {"3", "   3.00"},       {"0.5", "    .50"},     {"2.125", "  2.125"},
        {"0", "   0.00"},        {"17.5", "  17.50"},    {"9999.99", "9999.99"}, {"42.5", "  42.50"},
        {"1000", "1000.00"},     {"1000.01", "1000.01"}, {"5000.1", "5000.10"},  {"8.2", "   8.20"},
        {"10000", "10000.00"},   {"91234.41", "91234.41"}, {"123456.78", "123456.78"},
        {"0.05", "    .05"},     {"-0.5", "   -.50"},    {"1.0625", " 1.0625"},
        {"-12345.67", "-12345.67"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(amount_text(dec(c.value)), c.text) << c.value;
}

TEST(Decimal, ReadsTheNumberAtTheStartExactly) {
    struct Case {
        const char* text;
        std::int64_t units;  // ten-thousandths
    };
    // clang-format off
    const Case cases[] = {
        {"24.95", 249500},      {"  3", 30000},         {"-1", -10000},         {"abc", 0},
        {"", 0},                {"12abc", 120000},      {".5", 5000},           {"1.5E2", 1500000},
        {"1E", 10000},          {"+7", 70000},          {"04", 40000},          {"1 2", 10000},
        {"-", 0},               {".", 0},               {"9,5", 90000},         {"  -.25x", -2500},
        {"0.1", 1000},          {"9999.99", 99999900},  {"1.23456", 12346},     {"1.23455", 12346},
        {"-1.23455", -12346},   {"0.00004", 0},         {"2.5e-4", 3},          {"1.234568E+07", 123456800000},
        {" 1000025", 10000250000}, {"1D3", 10000000},   {"0e999999", 0},        {"000000000000000000000042", 420000},
        {"922337203685477.5807", 9223372036854775807},  {"1e-999", 0},
        {"1.5E12", 15000000000000000}, {"123456789E-10", 123},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto v = parse_decimal(c.text);
        ASSERT_TRUE(v) << c.text;
        // Both readers must agree on each figure in range. They differ only in how they report one
        // beyond it: parse_decimal returns nothing, decimal_value throws.
        EXPECT_EQ(v->units(), c.units) << c.text;
        EXPECT_EQ(decimal_value(c.text).units(), c.units) << c.text;
    }
    // 922337203685477.5808 is a single unit above the largest figure, which the table above
    // accepts.
    for (const char* beyond : {"1e999", "1E39", "922337203685477.5808", "-1e20", "99999999999999999999"}) {
        EXPECT_FALSE(parse_decimal(beyond)) << beyond;
        try {
            decimal_value(beyond);
            // Reached only when nothing was thrown. The failure is recorded without leaving the
            // loop, so the remaining texts are still tried.
            ADD_FAILURE() << beyond << " read without a failure";
        } catch (const kestrel::Failure& f) {
            EXPECT_EQ(f.code, kestrel::fail::Overflow) << beyond;
        }
    }
}

// A view into a longer text is read to its own end and no further.
TEST(Decimal, ReadsOnlyTheViewItIsGiven) {
    struct Case {
        const char* text;
        std::size_t viewed;  // characters of text in the view
        std::int64_t units;
    };
    // The character just past the view would change the result if it were read: 1E56 cut to three
    // characters is 1E5, or 1000000000 units. 1E-5 cut to three leaves an exponent without digits,
    // so only the 1 counts.
    const Case cases[] = {
        {"123", 2, 120000}, {"   5", 2, 0},          {"-5", 0, 0},       {"12.5", 2, 120000},
        {"1.25", 3, 12000}, {"1E56", 3, 1000000000}, {"1E-5", 3, 10000},
    };
    for (const auto& c : cases) {
        const std::string_view view(c.text, c.viewed);
        auto v = parse_decimal(view);
        ASSERT_TRUE(v) << c.text << " viewed " << c.viewed;
        EXPECT_EQ(v->units(), c.units) << c.text << " viewed " << c.viewed;
    }
    EXPECT_EQ(plain_amount(std::string_view("12.5", 2)), dec("12"));
    EXPECT_EQ(plain_amount(std::string_view("1.255", 4)), dec("1.25"));
}

TEST(Decimal, ArithmeticIsExactAndChecked) {
    // Single precision gets each of these wrong.
    Decimal sum;
    // 0.10 is exactly 1000 units, so ten thousand additions make 10000000 units, which is 1000
    // with no drift.
    for (int i = 0; i < 10000; ++i) sum += dec("0.10");
    EXPECT_EQ(sum, Decimal::whole(1000));
    EXPECT_EQ(dec("999999.99") + dec("24.95"), dec("1000024.94"));
    EXPECT_EQ(dec("9999.99") * 9 + dec("1234.50"), dec("91234.41"));
    EXPECT_EQ(dec("4.70") + dec("3.50"), dec("8.20"));

    EXPECT_EQ(dec("2.5").floor(), 2);
    // floor goes towards minus infinity, so it differs from dropping the fraction for negative
    // figures.
    EXPECT_EQ(dec("-2.5").floor(), -3);
    EXPECT_EQ(dec("-2").floor(), -2);
    EXPECT_EQ(dec("1000024.94").rounded(1), dec("1000024.9"));
    // rounded takes the number of decimals to keep and sends halves away from zero; a carry may
    // run through all the digits, as in the 99999999.96 row.
    EXPECT_EQ(dec("1000024.95").rounded(1), dec("1000025"));
    EXPECT_EQ(dec("-0.125").rounded(2), dec("-0.13"));
    EXPECT_EQ(dec("99999999.96").rounded(1), dec("100000000"));

    const Decimal top = Decimal::from_units(std::numeric_limits<std::int64_t>::max());
    // The largest whole figure that still fits once multiplied by 10000: 922337203685477.
    const std::int64_t most_whole = std::numeric_limits<std::int64_t>::max() / 10000;
    EXPECT_EQ(-dec("2.5"), dec("-2.5"));
    EXPECT_EQ(-(-top), top);
    EXPECT_EQ(Decimal::whole(most_whole), Decimal::from_units(most_whole * 10000));
    EXPECT_EQ(Decimal::whole(-most_whole), Decimal::from_units(-most_whole * 10000));
    // Held as functions so that each sum is worked out inside the try below. -top is one unit
    // above the lowest figure, so taking two units away passes the end. Rounding top to a whole
    // number would go up to 922337203685478, which no longer fits.
    const std::function<Decimal()> overflowing[] = {
        [&] { return -Decimal::from_units(std::numeric_limits<std::int64_t>::min()); },
        [&] { return Decimal::whole(most_whole + 1); },
        [&] { return Decimal::whole(-most_whole - 1); },
        [&] { return top + Decimal::from_units(1); },
        [&] { return -top - Decimal::from_units(2); },
        [&] { return top * 2; },
        [&] { return dec("-1") * std::numeric_limits<std::int64_t>::min(); },
        [&] { return Decimal::whole(1'000'000'000'000'000); },
        [&] { return top.rounded(0); },
        [&] { return (-top - Decimal::from_units(1)).rounded(2); },
    };
    for (std::size_t i = 0; i < std::size(overflowing); ++i) {
        try {
            overflowing[i]();
            ADD_FAILURE() << "case " << i << " gave a figure";
        } catch (const kestrel::Failure& f) {
            EXPECT_EQ(f.code, kestrel::fail::Overflow) << i;
        }
    }
}

// Unlike the float version, no digits are lost: 1000024.94 keeps all nine. Trailing zeros go, and
// -0 has no sign left because its count of units is plain zero.
TEST(PlainDecimal, ExactTexts) {
    struct Case {
        const char* value;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {"59.9", " 59.9"},   {"120", " 120"},          {"0.5", " .5"},       {"-0.5", "-.5"},
        {"0", " 0"},         {"-0", " 0"},             {"2.125", " 2.125"},  {"1000024.94", " 1000024.94"},
        {"0.0001", " .0001"}, {"1000", " 1000"},       {"10.10", " 10.1"},
        {"-922337203685477.5807", "-922337203685477.5807"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(plain_decimal(dec(c.value)), c.text) << c.value;
    // The lowest count has no positive counterpart in 64 bits, so its text can't be had by
    // negating the count first.
    EXPECT_EQ(plain_decimal(Decimal::from_units(std::numeric_limits<std::int64_t>::min())), "-922337203685477.5808");
}

// Stricter than parse_decimal: blanks are allowed around the amount, but a sign, an exponent, a
// tab or trailing text refuses it. A fifth decimal is refused, not rounded. 5. and .50 pass, but a
// point alone doesn't, and digits beyond the range are refused too.
TEST(PlainAmount, OnlyDigitsAndOnePoint) {
    struct Case {
        const char* text;
        const char* value;  // nullptr: refused
    };
    // clang-format off
    const Case cases[] = {
        {"24.95", "24.95"}, {"  24.95", "24.95"}, {"4.50 ", "4.5"}, {" 4.50  ", "4.5"}, {"3", "3"},        {".50", "0.5"},
        {"0", "0"},         {"1.2345", "1.2345"}, {"007", "7"},     {"5.", "5"},
        {"", nullptr},      {"   ", nullptr},     {"-1", nullptr},  {"+1", nullptr},   {"1E39", nullptr},
        {"1e2", nullptr},   {"1.23456", nullptr}, {"1.2.3", nullptr}, {"12abc", nullptr}, {"$5", nullptr},
        {"5 5", nullptr},   {".", nullptr},       {"\t5", nullptr}, {"1,000", nullptr},
        {"99999999999999999999", nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto v = plain_amount(c.text);
        if (c.value) {
            ASSERT_TRUE(v) << c.text;
            EXPECT_EQ(*v, dec(c.value)) << c.text;
        } else {
            EXPECT_FALSE(v) << c.text;
        }
    }
}

TEST(Rounding, WholeNumbersOfDoubles) {
    struct Case {
        // x and the result expected from each of the five functions, in the order they are called
        // below.
        double x, toward_zero, down, up, half_away, half_even;
    };
    // From 2^52 up a double has no fraction bits. Adding a half here would itself round to the
    // next even number and change a value that is already whole.
    constexpr double Big = 4503599627370497.0;         // 2^52 + 1, whole already
    // Adding 0.5 to this gives exactly 1.0 in double arithmetic, so rounding by adding a half and
    // cutting would return 1 where 0 is right.
    constexpr double BelowHalf = 0.49999999999999994;  // the double just under 0.5
    constexpr double Inf = std::numeric_limits<double>::infinity();
    // clang-format off
    const Case cases[] = {
        {0.0,        0,     0,     0,     0,     0},
        {2.5,        2,     2,     3,     3,     2},
        {3.5,        3,     3,     4,     4,     4},
        {-2.5,      -2,    -3,    -2,    -3,    -2},
        {-3.5,      -3,    -4,    -3,    -4,    -4},
        {1.25,       1,     1,     2,     1,     1},
        {-0.75,      0,    -1,     0,    -1,    -1},
        {BelowHalf,  0,     0,     1,     0,     0},
        {-BelowHalf, 0,    -1,     0,     0,     0},
        {4503599627370495.5, 4503599627370495, 4503599627370495, 4503599627370496, 4503599627370496,
                     4503599627370496},
        {Big,        Big,   Big,   Big,   Big,   Big},
        {-Big,      -Big,  -Big,  -Big,  -Big,  -Big},
        {1e300,      1e300, 1e300, 1e300, 1e300, 1e300},
        {-Inf,      -Inf,  -Inf,  -Inf,  -Inf,  -Inf},
    };
    // clang-format on
    for (const auto& c : cases) {
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign of a zero result isn't checked.
        EXPECT_EQ(kestrel::round_toward_zero(c.x), c.toward_zero) << c.x;
        EXPECT_EQ(kestrel::round_down(c.x), c.down) << c.x;
        EXPECT_EQ(kestrel::round_up(c.x), c.up) << c.x;
        EXPECT_EQ(kestrel::round_half_away(c.x), c.half_away) << c.x;
        EXPECT_EQ(kestrel::round_half_even(c.x), c.half_even) << c.x;
    }
    // NaN compares unequal to itself, so it can't be a row of the table.
    EXPECT_TRUE(std::isnan(kestrel::round_down(std::numeric_limits<double>::quiet_NaN())));
}
