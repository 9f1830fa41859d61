// Card numbers sealed for the order log: libsodium sealed boxes
// (crypto_box_seal), so that the door, holding the sysop's public key only,
// can seal a number it can never open again.
//
// A key file holds one line: the 32-byte key in base64 (the standard
// alphabet, with padding) followed by a line end. ORDERS.PUB in the door's
// directory holds the public key; the secret key stays with the sysop.
// A sealed record line is "SEALED:" followed by the base64 of the box.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace souk::card_seal {

inline constexpr const char* PublicKeyFile = "ORDERS.PUB";
inline constexpr const char* Mark = "SEALED:";
inline constexpr std::size_t KeyBytes = 32;

using Key = std::array<unsigned char, KeyBytes>;

struct KeyPair {
    Key public_key;
    Key secret_key;
};

// False when libsodium cannot be started (no source of randomness).
bool ready();

KeyPair new_key_pair();
// The public key that belongs to a secret key.
Key public_of(const Key& secret_key);

// A key file's text, and a key back from it (its line end, CR LF or LF, is
// optional); nullopt when the text is no key.
std::string key_text(const Key& key);
std::optional<Key> key_of(const std::string& text);

// "SEALED:" and the sealed text.
std::string sealed_line(const std::string& text, const Key& public_key);
// Whether a record line is a sealed one.
bool is_sealed(const std::string& line);
// The text of a sealed line; nullopt when it does not open with the pair
// (another key, or a line changed since).
std::optional<std::string> unsealed(const std::string& line, const KeyPair& keys);

}  // namespace souk::card_seal
