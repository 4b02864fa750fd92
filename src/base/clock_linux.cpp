/*
 * Derives both time bases from CLOCK_MONOTONIC, which setting the wall clock does not move;
 * fractions are cut off, so 2 s and 5999999 ns give 2005 ms.
 */
#include "base/clock.h"

#include <time.h>

namespace util {

namespace {
timespec now_monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}
}  // namespace

uint64_t monotonic_ms() {
    const timespec ts = now_monotonic();
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t monotonic_us() {
    const timespec ts = now_monotonic();
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace util
