// The extended process memory counters: working set and private usage.

#include "base/windows_api.h"
#include <psapi.h>

#include "diagnostics/memory_counters.h"

namespace selftest {

MemoryCounters read_memory_counters() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
        return {};
    }
    return {counters.WorkingSetSize, counters.PrivateUsage};
}

}  // namespace selftest
