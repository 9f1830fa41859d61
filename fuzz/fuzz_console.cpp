// The local console's ANSI parser (what the door writes to the screen model)
// and the key decoder (what the sysop's terminal sends); FUZZ_CONSOLE_PART
// picks which of the two a target fuzzes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ansi_parser.h"
#include "platform/key_decoder.h"
#include "platform/screen_model.h"

namespace kp = kestrel::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
#if FUZZ_CONSOLE_PART == 0
    kp::ScreenModel screen;
    kp::AnsiParser parser(screen);
    parser.feed(bytes);
    for (int row = 1; row <= kp::ScreenModel::Rows; ++row) (void)screen.row_text(row);
    (void)screen.cell(screen.cursor_row(), screen.cursor_col());
#else
    kp::KeyDecoder decoder;
    double now = 0;
    for (unsigned char c : bytes) {
        // A byte 0xFE lets time pass, so lone escapes expire mid-stream.
        if (c == 0xFE) {
            now += kp::KeyDecoder::EscapeDelay * 2;
            if (decoder.deadline() <= now) decoder.expire(now);
            continue;
        }
        decoder.feed(c, now);
        while (decoder.next_key()) {
        }
    }
    decoder.expire(now + 1);
    while (decoder.next_key()) {
    }
#endif
    return 0;
}
