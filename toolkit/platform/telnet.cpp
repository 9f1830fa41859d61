#include "platform/telnet.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/vector_level.h"

namespace kestrel::platform {

namespace {

using State = TelnetCodec::State;

// What a byte is to the decoder. Ends are the bytes that follow a CR and go
// with it (NUL, and LF when the CR is a key).
enum class Class : uint8_t { Plain, Cr, Ends, Iac, Sb, Se, Verb, Command, Count };

enum class Act : uint8_t {
    Emit,       // the byte is the caller's data
    Drop,       // part of a command, or a CR's follower
    Verb,       // the verb of a negotiation; the option comes next
    Negotiate,  // the option of a negotiation
    SubStart,   // IAC SB
    Collect,    // a byte of a subnegotiation
    SubEnd,     // IAC SE: the subnegotiation is complete
};

struct Step {
    State next;
    Act act;
};

constexpr std::size_t StateCount = 6;
constexpr std::size_t ClassCount = static_cast<std::size_t>(Class::Count);

// Rows: the decoder's states; columns: the byte's class, in Class order
// (Plain, Cr, Ends, Iac, Sb, Se, Verb, Command).
// clang-format off
constexpr Step table[StateCount][ClassCount] = {
    // Data: ordinary bytes.
    {{State::Data, Act::Emit}, {State::Cr, Act::Emit}, {State::Data, Act::Emit}, {State::Iac, Act::Drop},
     {State::Data, Act::Emit}, {State::Data, Act::Emit}, {State::Data, Act::Emit}, {State::Data, Act::Emit}},
    // Cr: a CR went out; a NUL or LF after it belongs to it.
    {{State::Data, Act::Emit}, {State::Cr, Act::Emit}, {State::Data, Act::Drop}, {State::Iac, Act::Drop},
     {State::Data, Act::Emit}, {State::Data, Act::Emit}, {State::Data, Act::Emit}, {State::Data, Act::Emit}},
    // Iac: IAC IAC is a data byte 255; a byte that is no command is kept.
    {{State::Data, Act::Emit}, {State::Cr, Act::Emit}, {State::Data, Act::Emit}, {State::Data, Act::Emit},
     {State::Sub, Act::SubStart}, {State::Data, Act::Drop}, {State::Verb, Act::Verb}, {State::Data, Act::Drop}},
    // Verb: any byte is the option.
    {{State::Data, Act::Negotiate}, {State::Data, Act::Negotiate}, {State::Data, Act::Negotiate},
     {State::Data, Act::Negotiate}, {State::Data, Act::Negotiate}, {State::Data, Act::Negotiate},
     {State::Data, Act::Negotiate}, {State::Data, Act::Negotiate}},
    // Sub: a subnegotiation runs to IAC SE; it is kept apart from the data.
    {{State::Sub, Act::Collect}, {State::Sub, Act::Collect}, {State::Sub, Act::Collect}, {State::SubIac, Act::Drop},
     {State::Sub, Act::Collect}, {State::Sub, Act::Collect}, {State::Sub, Act::Collect}, {State::Sub, Act::Collect}},
    // SubIac: SE ends it, IAC IAC is a byte 255 of it; a negotiation means
    // the peer lost its SE.
    {{State::Sub, Act::Drop}, {State::Sub, Act::Drop}, {State::Sub, Act::Drop}, {State::Sub, Act::Collect},
     {State::Sub, Act::Drop}, {State::Data, Act::SubEnd}, {State::Verb, Act::Verb}, {State::Sub, Act::Drop}},
};
// clang-format on

constexpr Class command_class(uint8_t b) {
    switch (b) {
    case telnet::IAC: return Class::Iac;
    case telnet::SB: return Class::Sb;
    case telnet::SE: return Class::Se;
    case telnet::WILL:
    case telnet::WONT:
    case telnet::DO:
    case telnet::DONT: return Class::Verb;
    default: return b > telnet::SE ? Class::Command : Class::Plain;
    }
}

// Options the door does itself, and options it lets the caller do.
constexpr bool own_supported(uint8_t option) {
    return option == telnet::Binary || option == telnet::Echo || option == telnet::SuppressGoAhead;
}
constexpr bool peer_supported(uint8_t option) {
    return option == telnet::Binary || option == telnet::SuppressGoAhead || option == telnet::WindowSize;
}

void put_command(std::string& out, uint8_t verb, uint8_t option) {
    out += static_cast<char>(telnet::IAC);
    out += static_cast<char>(verb);
    out += static_cast<char>(option);
}

}  // namespace

std::string TelnetCodec::start() {
    std::string out;
    for (uint8_t option : {telnet::Echo, telnet::SuppressGoAhead}) {
        if (own_[option] != Q::No) continue;
        own_[option] = Q::WantYes;
        put_command(out, telnet::WILL, option);
    }
    if (peer_[telnet::WindowSize] == Q::No) {
        peer_[telnet::WindowSize] = Q::WantYes;
        put_command(out, telnet::DO, telnet::WindowSize);
    }
    return out;
}

// A window-size report: the option, then width and height as 16-bit numbers,
// high byte first.
void TelnetCodec::end_sub() {
    const std::size_t length = sub_length_;
    sub_length_ = 0;
    if (length != 5 || sub_[0] != telnet::WindowSize) return;
    window_.columns = static_cast<uint16_t>(sub_[1] << 8 | sub_[2]);
    window_.rows = static_cast<uint16_t>(sub_[3] << 8 | sub_[4]);
    ++size_reports_;
}

void TelnetCodec::request_binary(std::string& out) {
    if (own_[telnet::Binary] == Q::No) {
        own_[telnet::Binary] = Q::WantYes;
        put_command(out, telnet::WILL, telnet::Binary);
    }
    if (peer_[telnet::Binary] == Q::No) {
        peer_[telnet::Binary] = Q::WantYes;
        put_command(out, telnet::DO, telnet::Binary);
    }
}

// Each side of an option is answered only when the request changes it, and
// an answer to our own request is never answered: no negotiation loops.
void TelnetCodec::negotiate(uint8_t verb, uint8_t option, std::string& reply) {
    const bool about_us = verb == telnet::DO || verb == telnet::DONT;
    const bool wants_on = verb == telnet::DO || verb == telnet::WILL;
    Q& q = about_us ? own_[option] : peer_[option];
    const uint8_t yes = about_us ? telnet::WILL : telnet::DO;
    const uint8_t no = about_us ? telnet::WONT : telnet::DONT;
    if (wants_on) {
        if (q == Q::WantYes) {
            q = Q::Yes;
        } else if (q == Q::No) {
            if (about_us ? own_supported(option) : peer_supported(option)) {
                q = Q::Yes;
                put_command(reply, yes, option);
            } else {
                put_command(reply, no, option);
            }
        }
    } else if (q == Q::Yes) {
        q = Q::No;
        put_command(reply, no, option);
    } else {
        q = Q::No;
    }
}

void TelnetCodec::decode(std::string_view in, std::string& data, std::string& reply) {
    const bool cr_is_key = cr_mode_ == CrMode::Keys;
    // A negotiation can turn binary on or off from the next byte on.
    bool cr_special = cr_is_key || !receives_binary();
    auto classify = [&](uint8_t b) {
        if (b == '\r') return cr_special ? Class::Cr : Class::Plain;
        if (b == '\0') return cr_special ? Class::Ends : Class::Plain;
        if (b == '\n') return cr_is_key ? Class::Ends : Class::Plain;
        return command_class(b);
    };
    auto special = [&](char c) { return static_cast<uint8_t>(c) == telnet::IAC || (c == '\r' && cr_special); };

    std::size_t i = 0;
    while (i < in.size()) {
        if (state_ == State::Data) {
            // Runs of ordinary bytes go over in one piece.
            auto end = std::find_if(in.begin() + static_cast<std::ptrdiff_t>(i), in.end(), special);
            auto stop = static_cast<std::size_t>(end - in.begin());
            data.append(in.substr(i, stop - i));
            i = stop;
            if (i == in.size()) break;
        }
        const auto b = static_cast<uint8_t>(in[i++]);
        const Step step = table[static_cast<std::size_t>(state_)][static_cast<std::size_t>(classify(b))];
        switch (step.act) {
        case Act::Emit: data += static_cast<char>(b); break;
        case Act::Drop: break;
        case Act::SubStart: sub_length_ = 0; break;
        case Act::Collect:
            if (sub_length_ < SubMax) sub_[sub_length_++] = b;
            break;
        case Act::SubEnd: end_sub(); break;
        case Act::Verb: verb_ = b; break;
        case Act::Negotiate:
            negotiate(verb_, b, reply);
            cr_special = cr_is_key || !receives_binary();
            break;
        }
        state_ = step.next;
    }
}

namespace {

// The first place at or after from where the encoding adds a byte: an IAC,
// or with cr_special a CR that no LF follows (the last byte's follower is in
// the next write). A text of CR LF line ends is passed over 64 bytes at a
// time from masks of its IACs, CRs and LFs, with AVX-512 or AVX2 where the
// machine has them.
struct Masks {
    uint64_t iac, cr, lf;
};

#if defined(__x86_64__)

Masks masks_sse2(const unsigned char* p) {
    const __m128i iac = _mm_set1_epi8(static_cast<char>(telnet::IAC));
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    Masks m{0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        auto bits = [&](__m128i eq) {
            return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq))) << (16 * k);
        };
        m.iac |= bits(_mm_cmpeq_epi8(x, iac));
        m.cr |= bits(_mm_cmpeq_epi8(x, cr));
        m.lf |= bits(_mm_cmpeq_epi8(x, lf));
    }
    return m;
}

[[gnu::target("avx2")]] uint64_t mask_avx2(__m256i eq) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(eq)));
}

[[gnu::target("avx2")]] Masks masks_avx2(const unsigned char* p) {
    const __m256i iac = _mm256_set1_epi8(static_cast<char>(telnet::IAC));
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    return {mask_avx2(_mm256_cmpeq_epi8(a, iac)) | mask_avx2(_mm256_cmpeq_epi8(b, iac)) << 32,
            mask_avx2(_mm256_cmpeq_epi8(a, cr)) | mask_avx2(_mm256_cmpeq_epi8(b, cr)) << 32,
            mask_avx2(_mm256_cmpeq_epi8(a, lf)) | mask_avx2(_mm256_cmpeq_epi8(b, lf)) << 32};
}

[[gnu::target("avx512bw")]] Masks masks_avx512(const unsigned char* p) {
    const __m512i x = _mm512_loadu_si512(p);
    return {_mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(telnet::IAC))),
            _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\r')), _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\n'))};
}

using MasksOf = Masks (*)(const unsigned char*);

MasksOf best_masks() {
    switch (vector_level()) {
    case VectorLevel::Avx512: return masks_avx512;
    case VectorLevel::Avx2: return masks_avx2;
    default: return masks_sse2;
    }
}

#endif

std::size_t next_to_encode(std::string_view in, std::size_t from, bool cr_special) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = from;
#if defined(__x86_64__)
    static const MasksOf masks_of = best_masks();
    // Each block's last byte is followed by the next block's first.
    for (; i + 65 <= n; i += 64) {
        const Masks m = masks_of(p + i);
        uint64_t found = m.iac;
        if (cr_special) found |= m.cr & ~((m.lf >> 1) | (static_cast<uint64_t>(p[i + 64] == '\n') << 63));
        if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found));
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == telnet::IAC) return i;
        if (cr_special && p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n')) return i;
    }
    return n;
}

}  // namespace

void TelnetCodec::encode(std::string_view in, std::string& out) {
    if (in.empty()) return;
    // Without binary, a CR that is not part of CR LF goes out as CR NUL.
    const bool cr_special = !sends_binary();
    if (cr_held_) {
        cr_held_ = false;
        if (in.front() != '\n') out += '\0';
    }
    for (std::size_t i = 0; i < in.size();) {
        const std::size_t stop = next_to_encode(in, i, cr_special);
        out.append(in.substr(i, stop - i));
        if (stop == in.size()) break;
        const char c = in[stop];
        i = stop + 1;
        out += c;
        if (c != '\r') {
            out += c;  // IAC IAC
        } else if (i == in.size()) {
            cr_held_ = true;  // its LF may start the next write
        } else {
            out += '\0';
        }
    }
}

void TelnetCodec::end_output(std::string& out) {
    if (!cr_held_) return;
    cr_held_ = false;
    out += '\0';
}

}  // namespace kestrel::platform
