#include <gtest/gtest.h>

#include "base/clock.h"

namespace {

// Both time bases feed duration arithmetic with unsigned subtraction; a step
// backwards would turn into an enormous duration.
TEST(Clock, NeverGoesBackwards) {
    uint64_t last_ms = util::monotonic_ms();
    uint64_t last_us = util::monotonic_us();
    for (int i = 0; i < 100000; ++i) {
        const uint64_t ms = util::monotonic_ms();
        const uint64_t us = util::monotonic_us();
        ASSERT_GE(ms, last_ms);
        ASSERT_GE(us, last_us);
        last_ms = ms;
        last_us = us;
    }
}

}  // namespace
