// The toolkit's readers of the BBS's drop files and the monitor's hand-off
// file: PCBOARD.SYS, PCBOARD.DAT, USERS, ENDMON, DOOR32.SYS, DOOR.SYS and
// DORINFO1.DEF from arbitrary bytes, one target per reader (FUZZ_READER). A
// bad file must end the program cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/state.h"
#include "fuzz_session.h"
#include "kestrel/kestrel.h"
#include "session/session_internal.h"
#include "session/session_state.h"
#include "session/text_drop_file.h"

using kestrel::SB;
using kestrel::detail::session_state;

namespace {

// The value comes from FUZZ_READER by a cast, so the order is part of each target's build. The
// last three must stay together and in the order of texts[], which is indexed by the distance from
// Door32.
enum Reader : uint8_t { Sys, Dat, Users, Endmon, Door32, DoorSys, DorInfo };

// Writes the input under the name the chosen reader expects, points the session state at it and
// calls that reader. It runs inside Run::block(), so a reader that throws ProgramEnd or Failure
// still returns to the fuzzer.
void run_reader(Reader reader, std::string_view bytes) {
    const std::string dir = fuzzsupport::scratch() + "/";
    session_state.PCBSYSPATH = dir + "PCBOARD.SYS";
    session_state.PCBDATPATH = dir + "PCBOARD.DAT";
    session_state.ENDMONPATH = dir + "ENDMON";
    session_state.BBSKIND = kestrel::detail::BbsKind::PCBoard;
    SB.PROGB = "FUZZDOOR.";
    switch (reader) {
    case Sys:
        fuzzsupport::write_file("PCBOARD.SYS", bytes);
        kestrel::detail::read_pcboard_sys();
        break;
    case Dat:
        fuzzsupport::write_file("PCBOARD.DAT", bytes);
        kestrel::detail::read_pcboard_dat();
        break;
    case Users: {
        // Two bytes of record number and a network flag, then the file.
        if (bytes.size() < 3) return;
        // Low byte first: 0x34 0x12 gives 0x1234, or 4660, and 0xFF 0xFF gives -1, so negative
        // record numbers are tried too. The uint8_t casts keep a signed char from spreading its
        // sign into the high byte.
        session_state.USERREC = static_cast<int16_t>(static_cast<uint8_t>(bytes[0]) |
                                                     (static_cast<uint8_t>(bytes[1]) << 8));
        SB.NETWORK = static_cast<int16_t>(bytes[2] & 1);
        session_state.USERSPATH = dir + "USERS";
        fuzzsupport::write_file("USERS", bytes.substr(3));
        kestrel::detail::read_users();
        break;
    }
    case Endmon:
        fuzzsupport::write_file("ENDMON", bytes);
        kestrel::detail::read_endmon();
        break;
    case Door32:
    case DoorSys:
    case DorInfo: {
        struct Text {
            const char* name;
            const kestrel::detail::TextFormat& (*format)();
        };
        static const Text texts[] = {{"DOOR32.SYS", kestrel::detail::door32_format},
                                     {"DOOR.SYS", kestrel::detail::doorsys_format},
                                     {"DORINFO1.DEF", kestrel::detail::dorinfo_format}};
        // DoorSys is 5 and Door32 is 4, so DoorSys picks entry 1, DOOR.SYS.
        const Text& t = texts[reader - Door32];
        fuzzsupport::write_file(t.name, bytes);
        session_state.DROPFILE = dir + t.name;
        kestrel::detail::read_text_drop_file(t.format());
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Emptied first, so that no file left by the previous input can be read in this run.
    fuzzsupport::clean();
    fuzzsupport::Run run(false);
    run.begin_terminal();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    run.block([&] { run_reader(static_cast<Reader>(FUZZ_READER), bytes); });
    return 0;
}
