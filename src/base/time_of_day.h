#pragma once
// Local time of day in milliseconds since local midnight, the time stamp of
// crash reports and of the notes-heard list.

#include <cstdint>

namespace util {

constexpr uint32_t time_of_day_ms(uint32_t hour, uint32_t minute, uint32_t second, uint32_t millisecond) {
    return ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
}

// Now, in the local time zone.
uint32_t time_of_day_ms();

}  // namespace util
