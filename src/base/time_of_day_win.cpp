/*
 * Folds the fields of one local time reading into milliseconds since midnight.
 */
#include "base/time_of_day.h"

#include <windows.h>

namespace util {

uint32_t time_of_day_ms() {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    return time_of_day_ms(local.wHour, local.wMinute, local.wSecond, local.wMilliseconds);
}

}  // namespace util
