#include <time.h>

#include "diagnostics/period_sleep.h"

namespace selftest {

// clock_nanosleep is high-resolution by itself; nothing to hold.
HalfMillisecondSleeper::HalfMillisecondSleeper() = default;
HalfMillisecondSleeper::~HalfMillisecondSleeper() = default;

void HalfMillisecondSleeper::sleep() {
    const timespec half{0, 500000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &half, nullptr);
}

}  // namespace selftest
