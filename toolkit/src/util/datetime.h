// Today's date as the toolkit writes it in its files and logs.
#pragma once

#include <string>

namespace kestrel::detail {

// MM-DD-YYYY.
std::string date_text();

}  // namespace kestrel::detail
