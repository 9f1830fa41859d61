// The widest vector instructions this machine and its kernel run, for the
// scans of output that pick their loop by it. Avx2 and Avx512 also promise
// POPCNT, LZCNT and BMI1.
#pragma once

namespace kestrel::platform {

enum class VectorLevel { Baseline, Avx2, Avx512 };

// Asked of the processor once, at the first call.
VectorLevel vector_level();

}  // namespace kestrel::platform
