// A remote caller with the details the drop files would give, on a terminal
// set up like INITIALIZE leaves it, and helpers to read the console model.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console/console_state.h"
#include "core/state.h"
#include "io/io.h"
#include "kestrel/kestrel.h"
#include "platform/key_decoder.h"
#include "supervision/supervision_state.h"
#include "support/harness.h"
#include "terminal/terminal_state.h"

namespace consoletest {

inline constexpr int StatusAttr = 112;  // black on white
inline constexpr int AlertAttr = 0x4E;  // bright yellow on red
inline constexpr int BlinkAttr = 0xF0;  // blinking black on white

inline std::string row_text(int row) {
    auto t = kestrel::detail::screen().row_text(row);
    return std::string(t.begin(), t.end());
}

// Text of the console at row, col, len characters.
inline std::string text_at(int row, int col, std::size_t len) {
    return row_text(row).substr(static_cast<std::size_t>(col - 1), len);
}

inline void press(uint8_t scan_code) {
    kestrel::detail::terminal_state.CURKEY = kestrel::platform::extended_key(scan_code);
    kestrel::KEY_FUNCT();
}

inline std::string fkey(uint8_t scan_code) { return kestrel::platform::extended_key(scan_code); }

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        using kestrel::SB;
        using kestrel::detail::caller_record;
        using kestrel::detail::supervision_state;
        using kestrel::detail::console_state;
        s.begin_terminal();
        SB.SYSOPFIRST = "Sam";
        SB.LASTON = "01-12-89";
        caller_record.LOGONTIME = "11:45";
        caller_record.CONFNUMBER = "0";
        caller_record.SECURITY = "20";
        caller_record.TIMESON = "17";
        caller_record.UPLOADS = "3";
        caller_record.DOWNLOADS = "42";
        caller_record.BUSPHONE = "555-123-4567";
        caller_record.HOMEPHONE = "555-765-4321";
        caller_record.EXPIRY = "12-31-89";
        caller_record.COMMENT1 = "first comment";
        caller_record.COMMENT2 = "second comment";
        caller_record.CONFMAP = "X" + std::string(4, ' ') + "X" + std::string(34, ' ');
        supervision_state.LEFTSHOWN = "01:00";
        caller_record.GRAPHMARK = "(GR)";
        console_state.LINE24 = 1;
        kestrel::OUT_PUT();  // the default colours are out
        s.take_output();
    }
    testsupport::Session s;
};

}  // namespace consoletest
