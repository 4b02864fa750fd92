#pragma once
// The high-resolution counter that key latency is measured with.

#include <cstdint>

namespace midi {

int64_t qpc_now();

// Counts per second, read once per process; at least 1.
int64_t qpc_frequency();

}  // namespace midi
