#include "platform/vector_level.h"

#if defined(__x86_64__) && !defined(__clang__)
// The C library's findings at start-up (its header is C, which clang does
// not take as C++): no question to the processor, which in a virtual
// machine costs microseconds.
#include <sys/platform/x86.h>
#elif defined(__x86_64__)
#include <cpuid.h>

#include <cstdint>
#endif

namespace kestrel::platform {

namespace {

VectorLevel ask_processor() {
#if defined(__x86_64__) && !defined(__clang__)
    if (!CPU_FEATURE_ACTIVE(POPCNT) || !CPU_FEATURE_ACTIVE(LZCNT) || !CPU_FEATURE_ACTIVE(BMI1))
        return VectorLevel::Baseline;
    if (CPU_FEATURE_ACTIVE(AVX512BW)) return VectorLevel::Avx512;
    if (CPU_FEATURE_ACTIVE(AVX2)) return VectorLevel::Avx2;
#elif defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0x80000001, &a, &b, &c, &d) == 0 || (c & (1u << 5)) == 0) return VectorLevel::Baseline;  // LZCNT
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return VectorLevel::Baseline;
    constexpr unsigned Popcnt = 1u << 23, OsXsave = 1u << 27, Avx = 1u << 28;
    if ((c & (Popcnt | OsXsave | Avx)) != (Popcnt | OsXsave | Avx)) return VectorLevel::Baseline;
    // The registers the kernel saves: SSE and AVX state; and for AVX-512 the
    // mask and upper registers too.
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    const uint64_t saved = (static_cast<uint64_t>(hi) << 32) | lo;
    if ((saved & 0x6) != 0x6) return VectorLevel::Baseline;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return VectorLevel::Baseline;
    constexpr unsigned Bmi1 = 1u << 3, Avx2 = 1u << 5, Avx512bw = 1u << 30;
    if ((b & Bmi1) == 0) return VectorLevel::Baseline;
    if ((b & Avx512bw) != 0 && (saved & 0xE6) == 0xE6) return VectorLevel::Avx512;
    if ((b & Avx2) != 0) return VectorLevel::Avx2;
#endif
    return VectorLevel::Baseline;
}

}  // namespace

VectorLevel vector_level() {
    static const VectorLevel level = ask_processor();
    return level;
}

}  // namespace kestrel::platform
