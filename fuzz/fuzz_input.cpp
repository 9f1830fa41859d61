// The input engine fed whatever a caller can send: any byte, escape
// sequences, huge lines. Byte 0 picks ANSI (bit 0) and the first kind of
// wait (bits 1-3); with FUZZ_HUGE_LINE a megabyte run of byte 1 comes first.
// The rest is typed while the door asks and waits for keys in turn, until
// the caller hangs up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_session.h"
#include "kestrel/kestrel.h"
#include "terminal/terminal_internal.h"

using namespace kestrel;

namespace {

// An answer holds printable characters only, and no more than the bound.
void check_answer() {
    if (SB.ANSWER.size() > detail::MaxAnswerLength) __builtin_trap();
    for (unsigned char c : SB.ANSWER)
        if (c < 32 || c > 126) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzzsupport::Run run(true);
    run.begin_terminal((data[0] & 1) != 0);
    if (FUZZ_HUGE_LINE) run.type(std::string(1 << 20, static_cast<char>(data[1])));
    run.type(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    const int mode = (data[0] >> 1) & 7;
    run.block([&] {
        for (int i = 0; i < 100000; ++i) {
            switch ((i + mode) % 6) {
            case 0:
                SB.OUTLINE = "Your answer? ";
                IN_PUT();
                check_answer();
                break;
            case 1: GET_KEY(); break;
            case 2: GET_KEYECHO(); break;
            case 3:
                SB.OUTLINE = "Name? ";
                SB.CASEMODE = 0;
                IN_PUT();
                check_answer();
                SB.CASEMODE = 1;
                break;
            case 4: MORE(); break;
            case 5: ENTER(); break;
            }
        }
    });
    return 0;
}
