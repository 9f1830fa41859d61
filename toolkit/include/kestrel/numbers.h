// Numeric value of a text, and the decimal texts of single-precision values.
#pragma once

#include <string>

namespace kestrel {

// The number written at the start of text (leading blanks skipped), 0 when
// there is none.
double numeric_value(const std::string& text);

// Plain decimal text of a single-precision value: a leading blank for a value
// not negative ("-" otherwise), at most 7 significant digits, no trailing
// zeros, no point for a whole number, no zero before the point.
std::string plain_decimal(float value);

// Like plain_decimal for a double, with up to 15 significant digits.
std::string plain_decimal(double value);

// The 7-character right-aligned money text: 12.5 -> "  12.50", 0.5 -> "    .50".
std::string amount_text(float value);

}  // namespace kestrel
