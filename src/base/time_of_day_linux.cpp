/*
 * Takes the seconds and the milliseconds from a single clock reading, so that they belong
 * together; a failed conversion to local time gives 0.
 */
#include "base/time_of_day.h"

#include <time.h>

namespace util {

uint32_t time_of_day_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    const time_t seconds = now.tv_sec;
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    return time_of_day_ms(static_cast<uint32_t>(local.tm_hour), static_cast<uint32_t>(local.tm_min),
                          static_cast<uint32_t>(local.tm_sec), static_cast<uint32_t>(now.tv_nsec / 1000000));
}

}  // namespace util
