/*
 * Small primitives that return their results through reference parameters; QEXIST relies on
 * find_files, so it sees ordinary files only and ignores case.
 */
#include <string>

#include "kestrel/kestrel.h"
#include "util/dos_names.h"

namespace kestrel {

// The console is an EGA-class colour adapter in an 80-column text mode.
void QCRTMODE(int16_t& columns, int16_t& kind) {
    // Only the low byte is replaced; the high byte of columns comes back unchanged.
    columns = static_cast<int16_t>((columns & ~0xFF) | 80);
    kind = 2;
}

void QATTR(int16_t fore, int16_t back, int16_t& attribute) {
    attribute = static_cast<int16_t>((back & 15) * 16 + fore);
}

void QEXIST(const std::string& name, int16_t& found) {
    std::string n = name;
    auto nul = n.find('\0');
    if (nul != std::string::npos) n.erase(nul);
    found = (!n.empty() && !dos_names::find_files(n).empty()) ? -1 : 0;
}

// Character 0 of flags is the lowest bit: byte 5 reads as "10100000". Writing counts any character
// but '0' as set. Wrong lengths or another op change nothing.
void QPCBBYTE(const std::string& op, std::string& byte, std::string& flags) {
    if (op == "R") {
        if (byte.size() != 1 || flags.size() != 8) return;
        auto b = static_cast<unsigned char>(byte[0]);
        for (int bit = 7; bit >= 0; --bit) flags[static_cast<std::size_t>(bit)] = (b >> bit) & 1 ? '1' : '0';
    } else if (op == "W") {
        if (byte.size() != 1 || flags.size() != 8) return;
        unsigned b = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (flags[static_cast<std::size_t>(bit)] != '0') b |= 1u << bit;
        byte[0] = static_cast<char>(b);
    }
}

}  // namespace kestrel
