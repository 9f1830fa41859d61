#include "platform/key_decoder.h"

#include <string_view>

namespace kestrel::platform {

namespace {

constexpr char Esc = '\x1b';

// Longest run of a control sequence we keep waiting for; past it the bytes are noise.
constexpr size_t MaxSequence = 64;

struct KeyRow {
    std::string_view bytes;
    uint8_t scan_code = 0;        // an extended key, or
    std::string_view plain = {};  // an ordinary key; both empty: dropped
};

using namespace scan;

//  xterm                  vt / rxvt / screen / tmux   linux console
// clang-format off
constexpr KeyRow key_table[] = {
    {"\x1bOP", F1},    {"\x1b[11~", F1},  {"\x1b[[A", F1},
    {"\x1bOQ", F2},    {"\x1b[12~", F2},  {"\x1b[[B", F2},
    {"\x1bOR", F3},    {"\x1b[13~", F3},  {"\x1b[[C", F3},
    {"\x1bOS", F4},    {"\x1b[14~", F4},  {"\x1b[[D", F4},
    {"\x1b[15~", F5},                      {"\x1b[[E", F5},
    {"\x1b[17~", F6},
    {"\x1b[18~", F7},
    {"\x1b[19~", F8},
    {"\x1b[20~", F9},
    {"\x1b[21~", F10},
    {"\x1b[A", Up},    {"\x1bOA", Up},
    {"\x1b[B", Down},  {"\x1bOB", Down},
    {"\x1b[C", Right}, {"\x1bOC", Right},
    {"\x1b[D", Left},  {"\x1bOD", Left},
    {"\x1b[H", Home},  {"\x1bOH", Home},  {"\x1b[1~", Home}, {"\x1b[7~", Home},
    {"\x1b[F", End},   {"\x1bOF", End},   {"\x1b[4~", End},  {"\x1b[8~", End},
    {"\x1b[5~", PgUp},
    {"\x1b[6~", PgDn},
    {"\x1b[2~", Insert},
    {"\x1b[3~", Delete},
    // Alt as an Esc prefix, or as the eighth bit (meta).
    {"\x1bn", AltN}, {"\x1bN", AltN}, {"\xee", AltN}, {"\xce", AltN},
    {"\x1bx", AltX}, {"\x1bX", AltX}, {"\xf8", AltX}, {"\xd8", AltX},
    // Plain bytes that stand for another key.
    {"\n", 0, "\r"},
    {"\x7f", 0, "\b"},
    {std::string_view("\0", 1)},
};
// clang-format on

enum class Outcome { NeedMore, Matched, NotAKey };

struct Lookup {
    Outcome outcome;
    size_t length = 0;
    std::string key = {};  // empty: nothing to hand on
};

std::string key_of(const KeyRow& row) { return row.scan_code ? extended_key(row.scan_code) : std::string(row.plain); }

Lookup lookup(std::string_view pending) {
    bool partial = false;
    for (const KeyRow& row : key_table) {
        if (pending.starts_with(row.bytes)) return {Outcome::Matched, row.bytes.size(), key_of(row)};
        if (row.bytes.starts_with(pending)) partial = true;
    }
    return {partial ? Outcome::NeedMore : Outcome::NotAKey};
}

bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }
bool is_parameter(char c) { return c >= 0x20 && c <= 0x3F; }

// Extent of an escape sequence the table does not know: CSI (ESC [ params
// final), the console's ESC [ [ x, and SS3 (ESC O params final).
Lookup unknown_sequence(std::string_view pending) {
    size_t start = 2;
    if (pending.size() >= 3 && pending[1] == '[' && pending[2] == '[') {
        if (pending.size() < 4) return {Outcome::NeedMore};
        return {Outcome::Matched, 4};
    }
    for (size_t i = start; i < pending.size(); ++i) {
        if (is_final(pending[i])) return {Outcome::Matched, i + 1};
        // A byte that cannot be inside a sequence ends it; it is read again as a key.
        if (!is_parameter(pending[i]) || i >= MaxSequence) return {Outcome::Matched, i};
    }
    return {Outcome::NeedMore};
}

// A modified key (ESC [ 1 ; 5 A, ESC [ 5 ; 3 ~, ESC O 5 P) read as the key without
// its modifiers, or an empty key when even that is unknown.
std::string without_modifiers(std::string_view seq) {
    std::string_view params = seq[1] == 'O' ? std::string_view{} : seq.substr(2, seq.size() - 3);
    params = params.substr(0, params.find(';'));
    if (params == "1") params = {};

    const char final_byte = seq.back();
    std::string forms[2] = {std::string("\x1b[").append(params) + final_byte};
    if (params.empty()) forms[1] = std::string("\x1bO") + final_byte;
    for (const std::string& form : forms) {
        if (form.empty()) continue;
        Lookup found = lookup(form);
        if (found.outcome == Outcome::Matched && found.length == form.size()) return found.key;
    }
    return {};
}

}  // namespace

void KeyDecoder::feed(uint8_t byte, double now) {
    pending_ += static_cast<char>(byte);
    pending_since_ = now;
    decode();
}

std::optional<std::string> KeyDecoder::next_key() {
    if (keys_.empty()) return std::nullopt;
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

double KeyDecoder::deadline() const { return pending_.empty() ? 1e300 : pending_since_ + EscapeDelay; }

void KeyDecoder::expire(double now) {
    if (pending_.empty() || now < deadline()) return;
    // A lone Esc is the key; a sequence cut short is a key we cannot read.
    if (pending_.size() == 1) keys_.emplace_back(1, Esc);
    pending_.clear();
}

void KeyDecoder::decode() {
    while (!pending_.empty()) {
        Lookup found = lookup(pending_);
        if (found.outcome == Outcome::NeedMore) return;
        if (found.outcome == Outcome::NotAKey) {
            if (pending_[0] != Esc) {
                found = {Outcome::Matched, 1, pending_.substr(0, 1)};
            } else if (pending_.size() >= 2 && (pending_[1] == '[' || pending_[1] == 'O')) {
                found = unknown_sequence(pending_);
                if (found.outcome == Outcome::NeedMore) return;
                found.key = without_modifiers(std::string_view(pending_).substr(0, found.length));
            } else {
                found = {Outcome::Matched, 1, pending_.substr(0, 1)};  // Esc, then a key
            }
        }
        if (!found.key.empty()) keys_.push_back(std::move(found.key));
        pending_.erase(0, found.length);
    }
}

}  // namespace kestrel::platform
