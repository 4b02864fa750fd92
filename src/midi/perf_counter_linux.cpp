#include "midi/perf_counter.h"

#include <time.h>

namespace midi {

int64_t qpc_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t qpc_frequency() { return 1'000'000'000; }

}  // namespace midi
