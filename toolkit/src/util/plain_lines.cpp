#include <bit>
#include <cstdint>

#include "kestrel/channels.h"
#include "platform/vector_level.h"
#include "util/channel_lines.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kestrel::channels {

namespace {

constexpr std::size_t Width = 80;

// A scan of p[0, n) for whole plain lines. Blocks of 64 bytes are looked at
// through three masks (bytes below 32, CRs, LFs): in the usual block the
// bytes below 32 are CR LF pairs, which are counted at once, and only the
// first line ending in a block can be long, as a block is shorter than 80.
// Anything else is looked at byte by byte. A scan is a value that each loop
// keeps in its own registers and hands back.
struct Scan {
    const char* p;
    std::size_t n;
    std::size_t max_lines;
    std::size_t lines = 0;
    bool wide = false;
    std::size_t end = 0;     // after the last whole line
    uint64_t cr_before = 0;  // the block before ended in a CR, its LF still to come

    // One byte below 32 at i: true while the lines may go on.
    [[gnu::always_inline]] bool low_byte(std::size_t i) {
        if (p[i] == '\r') return i + 1 < n && p[i + 1] == '\n';
        if (p[i] != '\n' || i == 0 || p[i - 1] != '\r' || i - 1 - end > MaxLineLength) return false;
        if (i - 1 - end >= Width) wide = true;
        end = i + 1;
        return ++lines < max_lines;
    }

    [[gnu::always_inline]] bool block(std::size_t i, uint64_t low, uint64_t cr, uint64_t lf) {
        if (low == (cr | lf) && ((cr << 1) | cr_before) == lf) {
            const auto count = static_cast<std::size_t>(std::popcount(lf));
            if (lines + count < max_lines) {
                cr_before = cr >> 63;
                if (lf == 0) return true;
                const std::size_t first = i + static_cast<std::size_t>(std::countr_zero(lf)) - 1 - end;
                if (first > MaxLineLength) return false;
                if (first >= Width) wide = true;
                lines += count;
                end = i + 64 - static_cast<std::size_t>(std::countl_zero(lf));
                return true;
            }
        }
        // A CR that ended the block before without its LF here ends the lines.
        if (cr_before != 0 && (lf & 1) == 0) return false;
        for (; low; low &= low - 1)
            if (!low_byte(i + static_cast<std::size_t>(std::countr_zero(low)))) return false;
        cr_before = cr >> 63;
        return true;
    }

    Scan rest(std::size_t i) {
        if (cr_before != 0 && (i >= n || p[i] != '\n')) return *this;
        for (; i < n; ++i)
            if (static_cast<unsigned char>(p[i]) < 32 && !low_byte(i)) return *this;
        return *this;
    }
};

#if defined(__x86_64__)

Scan scan_sse2(Scan s) {
    const __m128i highest = _mm_set1_epi8(31);
    const __m128i cr_bytes = _mm_set1_epi8('\r');
    const __m128i lf_bytes = _mm_set1_epi8('\n');
    std::size_t i = 0;
    for (; i + 64 <= s.n; i += 64) {
        uint64_t low = 0, cr = 0, lf = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.p + i + 16 * k));
            const int shift = 16 * k;
            low |= static_cast<uint64_t>(
                       static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, highest), x))))
                   << shift;
            cr |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, cr_bytes)))) << shift;
            lf |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf_bytes)))) << shift;
        }
        if (!s.block(i, low, cr, lf)) return s;
    }
    return s.rest(i);
}

// Every machine with AVX2 has POPCNT, LZCNT and BMI too (vector_level()
// asks for them), so the counts of a block's masks are one instruction each.
[[gnu::target("avx2,popcnt,lzcnt,bmi")]] inline uint64_t mask(__m256i eq) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(eq)));
}

[[gnu::target("avx2,popcnt,lzcnt,bmi")]] Scan scan_avx2(Scan s) {
    const __m256i highest = _mm256_set1_epi8(31);
    const __m256i cr_bytes = _mm256_set1_epi8('\r');
    const __m256i lf_bytes = _mm256_set1_epi8('\n');
    std::size_t i = 0;
    for (; i + 64 <= s.n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.p + i + 32));
        const uint64_t low = mask(_mm256_cmpeq_epi8(_mm256_min_epu8(a, highest), a)) |
                             mask(_mm256_cmpeq_epi8(_mm256_min_epu8(b, highest), b)) << 32;
        const uint64_t cr = mask(_mm256_cmpeq_epi8(a, cr_bytes)) | mask(_mm256_cmpeq_epi8(b, cr_bytes)) << 32;
        const uint64_t lf = mask(_mm256_cmpeq_epi8(a, lf_bytes)) | mask(_mm256_cmpeq_epi8(b, lf_bytes)) << 32;
        if (!s.block(i, low, cr, lf)) return s;
    }
    return s.rest(i);
}

[[gnu::target("avx512bw,popcnt,lzcnt,bmi")]] Scan scan_avx512(Scan s) {
    const __m512i highest = _mm512_set1_epi8(31);
    const __m512i cr_bytes = _mm512_set1_epi8('\r');
    const __m512i lf_bytes = _mm512_set1_epi8('\n');
    std::size_t i = 0;
    for (; i + 64 <= s.n; i += 64) {
        const __m512i x = _mm512_loadu_si512(s.p + i);
        if (!s.block(i, _mm512_cmple_epu8_mask(x, highest), _mm512_cmpeq_epi8_mask(x, cr_bytes),
                     _mm512_cmpeq_epi8_mask(x, lf_bytes)))
            return s;
    }
    return s.rest(i);
}

#endif

Scan scan(LineScanner scanner, Scan s) {
    switch (scanner) {
#if defined(__x86_64__)
    case LineScanner::Avx512: return scan_avx512(s);
    case LineScanner::Avx2: return scan_avx2(s);
    case LineScanner::Sse2: return scan_sse2(s);
#endif
    default: return s.rest(0);
    }
}

}  // namespace

std::vector<LineScanner> line_scanners() {
    std::vector<LineScanner> found;
#if defined(__x86_64__)
    const auto level = platform::vector_level();
    if (level == platform::VectorLevel::Avx512) found.push_back(LineScanner::Avx512);
    if (level != platform::VectorLevel::Baseline) found.push_back(LineScanner::Avx2);
    found.push_back(LineScanner::Sse2);
#endif
    found.push_back(LineScanner::Bytes);
    return found;
}

std::size_t plain_lines_end(LineScanner scanner, const char* p, std::size_t n, std::size_t max_lines,
                            std::size_t& lines, bool& wide) {
    const Scan s = scan(scanner, Scan{p, n, max_lines});
    lines = s.lines;
    if (s.wide) wide = true;
    return s.end;
}

std::size_t plain_lines_end(const char* p, std::size_t n, std::size_t max_lines, std::size_t& lines, bool& wide) {
    static const LineScanner best = line_scanners().front();
    return plain_lines_end(best, p, n, max_lines, lines, wide);
}

}  // namespace kestrel::channels
