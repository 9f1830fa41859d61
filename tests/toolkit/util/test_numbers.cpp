#include <gtest/gtest.h>

#include "kestrel/numbers.h"

using kestrel::amount_text;
using kestrel::numeric_value;
using kestrel::plain_decimal;

TEST(NumericValue, ReadsTheNumberAtTheStart) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"24.95", 24.95}, {"  3", 3},      {"-1", -1},     {"abc", 0},    {"", 0},      {"12abc", 12},
        {".5", 0.5},      {"1.5E2", 150},  {"1E", 1},      {"+7", 7},     {"04", 4},    {"1 2", 1},
        {"-", 0},         {".", 0},        {"1e999", 0},   {"9,5", 9},    {"  -.25x", -0.25},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(numeric_value(c.text), c.value) << c.text;
}

TEST(PlainDecimal, SinglePrecisionTexts) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {59.9f, " 59.9"}, {120.0f, " 120"},  {0.5f, " .5"},   {-0.5f, "-.5"},    {0.0f, " 0"},
        {3.0f, " 3"},     {2.125f, " 2.125"}, {17.5f, " 17.5"}, {1234567.0f, " 1234567"},
        {12345678.0f, " 12345680"}, {0.001f, " .001"}, {100.1f + 0.2f, " 100.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_decimal(c.value), c.text) << c.value;
}

TEST(AmountText, SevenCharactersRightAligned) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {12.5f, "  12.50"}, {3.0f, "   3.00"}, {0.5f, "    .50"}, {2.125f, "  2.125"},
        {0.0f, "   0.00"},  {17.5f, "  17.50"}, {9999.99f, "9999.99"}, {42.5f, "  42.50"},
    };
    for (const auto& c : cases) EXPECT_EQ(amount_text(c.value), c.text) << c.value;
}
