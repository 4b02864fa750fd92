#include "base/clock.h"

#include <windows.h>

namespace util {

uint64_t monotonic_ms() { return GetTickCount64(); }

uint64_t monotonic_us() {
    // The counter frequency is fixed at boot, so it is read once.
    static const uint64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<uint64_t>(now.QuadPart);
    // Whole seconds and the remainder apart, so ticks * 1e6 cannot overflow.
    return ticks / frequency * 1000000u + ticks % frequency * 1000000u / frequency;
}

}  // namespace util
