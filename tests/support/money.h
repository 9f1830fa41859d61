// Exact amounts in tests: dec("24.95"), printed by GoogleTest as their text.
#pragma once

#include <ostream>
#include <string_view>

#include "kestrel/numbers.h"

namespace kestrel {
inline void PrintTo(const Decimal& d, std::ostream* os) { *os << plain_decimal(d); }
}  // namespace kestrel

namespace testsupport {
inline kestrel::Decimal dec(std::string_view text) { return kestrel::decimal_value(text); }
}  // namespace testsupport
