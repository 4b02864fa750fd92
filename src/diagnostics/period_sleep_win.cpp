#include "base/windows_api.h"

#include "diagnostics/period_sleep.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace selftest {

HalfMillisecondSleeper::HalfMillisecondSleeper()
    : timer_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS)) {}

HalfMillisecondSleeper::~HalfMillisecondSleeper() {
    if (timer_ != nullptr) CloseHandle(timer_);
}

void HalfMillisecondSleeper::sleep() {
    if (timer_ != nullptr) {
        LARGE_INTEGER due;
        due.QuadPart = -5000;  // relative, in 100 ns units
        if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) &&
            WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0) {
            return;
        }
    }
    Sleep(1);
}

}  // namespace selftest
