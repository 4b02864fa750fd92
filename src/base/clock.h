#pragma once
// Time bases shared by every module.

#include <cstdint>

namespace util {

// Milliseconds since system start; never goes backwards.
uint64_t monotonic_ms();

// Microseconds from the high-resolution counter, for latency measurements.
uint64_t monotonic_us();

}  // namespace util
