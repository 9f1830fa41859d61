// Code page 437 to Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel::platform {

char32_t cp437_to_unicode(uint8_t ch);
std::string cp437_to_utf8(uint8_t ch);

}  // namespace kestrel::platform
