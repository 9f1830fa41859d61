// The transfer protocols, the protocol menu and the batch files.
#include "transfer.h"

#include <cmath>

namespace souk::transfer {

using namespace kestrel;

// Holds the protocol table and the helpers with which a transfer is chosen, run as a batch file
// and cleaned up after. The number from choose_protocol, less one, indexes the table. Receive
// commands end in a blank because the file name is appended to them; send commands already name
// CAT.ZIP.
const std::array<Protocol, Protocols> protocols = {{
    {"Lynx", "LYNX R /D /S /H ", "LYNX S /D /S /H CAT.ZIP"},
    {"Qmodem-1K-G", "DSZ handshake both pr1 rx -k -g ", "DSZ handshake both pB4096 sx -k -g CAT.ZIP"},
    {"Xmodem Checksum", "DSZ handshake both pr1 rx ", "DSZ handshake both pB4096 sx CAT.ZIP"},
    {"Xmodem CRC", "DSZ handshake both pr1 rx ", "DSZ handshake both pB4096 sx CAT.ZIP"},
    {"Xmodem-1K (Old Ymodem)", "DSZ handshake both pr1 rx -k ", "DSZ handshake both pB4096 sx -k CAT.ZIP"},
    {"Xmodem-1K-G", "DSZ handshake both pr1 rx -k -g ", "DSZ handshake both pB4096 sx -k -g CAT.ZIP"},
    {"Ymodem-G", "DSZ handshake both pr1 rb -k -g ", "DSZ handshake both pB4096 sb -k -g CAT.ZIP"},
    {"Zmodem", "DSZ handshake both z pr1 rz ", "DSZ handshake both pB4096 z sz CAT.ZIP"},
}};

std::string node_text() {
    // TRUN works in place, so a copy is trimmed and SB.NODE keeps its blanks.
    std::string node = SB.NODE;
    TRUN(node);
    return node;
}

int choose_protocol(const std::string& prompt) {
    for (int i = 0; i < Protocols; ++i) {
        piece("    " + std::to_string(i + 1), 1);
        piece(" - ", 7);
        line(protocols[static_cast<std::size_t>(i)].name, 6);
    }
    blank_line();
    std::string answer = ask(prompt, true);
    double n = numeric_value(answer);
    // Only whole numbers from 1 to Protocols pass; an empty answer, 2.5 or 9 gives 0.
    if (answer.empty() || n < 1 || n > Protocols || n != round_down(n)) return 0;
    return static_cast<int>(n);
}

const std::vector<std::string> private_files = {"ORDER*.LOG", "OFFLINE*.LOG", "DAY.DAT", "MONTH.DAT", "YEAR.DAT"};

BatchRun run_batch(int16_t location, const std::string& name, const std::vector<std::string>& lines, BatchFiles files) {
    // Set here for each batch, replacing whatever list the caller passed, so no transfer can omit
    // it.
    files.private_files = private_files;
    BatchRun run;
    door_step(location, [&] { run = RUN_BATCH(name, lines, files); });
    return run;
}

Leftover::~Leftover() {
    // done() empties the name once the file has been deleted, leaving nothing to do here.
    if (name_.empty()) return;
    try {
        // The order may still be open if reading was broken off, so the channel is closed before
        // the file is removed.
        channels::close(DoorChannel);
        const auto secret = channels::Privacy::Secret;
        if (channels::exists(name_, secret)) channels::remove_file(name_, secret);
    } catch (const Failure&) {
    }
}

}  // namespace souk::transfer
