/*
 * Turns texts such as card numbers into one-line sealed records and back, and keys into one-line
 * texts and back, leaving the cryptography to libsodium. Both kinds of line pass through the same
 * two base64 helpers, so a change of alphabet there touches key files and records alike. Input
 * that does not decode or open comes back as nullopt. ready() has to succeed before the other
 * functions are used.
 */
#include "card_seal.h"

#include <sodium.h>

#include <vector>

namespace souk::card_seal {

namespace {

constexpr int Variant = sodium_base64_VARIANT_ORIGINAL;

std::string base64(const unsigned char* bytes, std::size_t size) {
    std::string text(sodium_base64_encoded_len(size, Variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, Variant);
    text.resize(text.size() - 1);  // its NUL
    return text;
}

std::optional<std::vector<unsigned char>> bytes_of(const std::string& text) {
    // Four characters decode to three bytes; the extra 3 cover a length that is no multiple of
    // four. The 44 characters of a 32-byte key get 36.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t size = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder reports where it stopped instead of failing, so the second
    // test is what refuses trailing characters.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, &end, Variant) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

}  // namespace

bool ready() { return sodium_init() >= 0; }

KeyPair new_key_pair() {
    KeyPair pair{};
    crypto_box_keypair(pair.public_key.data(), pair.secret_key.data());
    return pair;
}

Key public_of(const Key& secret_key) {
    Key key{};
    crypto_scalarmult_base(key.data(), secret_key.data());
    return key;
}

std::string key_text(const Key& key) { return base64(key.data(), key.size()) + "\n"; }

std::optional<Key> key_of(const std::string& text) {
    std::string line = text;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto bytes = bytes_of(line);
    if (!bytes || bytes->size() != KeyBytes) return std::nullopt;
    Key key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::string sealed_line(const std::string& text, const Key& public_key) {
    std::vector<unsigned char> box(text.size() + crypto_box_SEALBYTES);
    crypto_box_seal(box.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), public_key.data());
    return Mark + base64(box.data(), box.size());
}

bool is_sealed(const std::string& line) { return line.compare(0, std::char_traits<char>::length(Mark), Mark) == 0; }

std::optional<std::string> unsealed(const std::string& line, const KeyPair& keys) {
    if (!is_sealed(line)) return std::nullopt;
    auto box = bytes_of(line.substr(std::char_traits<char>::length(Mark)));
    // Without the length test the subtraction below would wrap round for a short box.
    if (!box || box->size() < crypto_box_SEALBYTES) return std::nullopt;
    std::string text(box->size() - crypto_box_SEALBYTES, '\0');
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(text.data()), box->data(), box->size(),
                             keys.public_key.data(), keys.secret_key.data()) != 0)
        return std::nullopt;
    return text;
}

}  // namespace souk::card_seal
