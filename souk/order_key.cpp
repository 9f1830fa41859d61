// The sysop's public key for the order log, read once at start-up, and the
// card number's record line sealed with it.
#include <cstdio>

#include "card_seal.h"
#include "door.h"

namespace souk {

using namespace kestrel;

namespace {

// Told on standard error and in the error log, as the toolkit's own start-up
// refusals are.
[[noreturn]] void refuse_start(const std::string& why) {
    const std::string text = std::string(card_seal::PublicKeyFile) + ": " + why +
                             "; the door does not start until it holds the sysop's public key or is removed";
    std::fprintf(stderr, "%s\n", text.c_str());
    log_error(text);
    throw ProgramEnd{exit_status::StartupRefused};
}

}  // namespace

void load_order_key() {
    D.ORDERKEY.reset();
    std::string text;
    try {
        channels::open_input(DoorChannel, card_seal::PublicKeyFile);
        text = channels::read_line(DoorChannel);
        const bool one_line = channels::at_end(DoorChannel);
        channels::close(DoorChannel);
        if (!one_line) refuse_start("more than the key's one line");
    } catch (const Failure& f) {
        channels::close(DoorChannel);
        if (f.code == fail::FileNotFound) return;
        refuse_start(f.detail.empty() ? "cannot be read (failure " + std::to_string(f.code) + ")" : f.detail);
    }
    auto key = card_seal::key_of(text);
    if (!key) refuse_start("holds no public key (a line of base64 of 32 bytes)");
    if (!card_seal::ready()) refuse_start("cannot be used: libsodium does not start");
    D.ORDERKEY = key;
}

std::string card_number_line(const std::string& number) {
    if (!D.ORDERKEY || number.empty()) return number;
    std::string text;
    for (char c : number)
        if (c != '\r' && c != '\n') text += c;
    return card_seal::sealed_line(text, *D.ORDERKEY);
}

}  // namespace souk
