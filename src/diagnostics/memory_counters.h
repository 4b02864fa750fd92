#pragma once
// The process's memory as the memory test reports it.

#include <cstdint>

namespace selftest {

struct MemoryCounters {
    uint64_t working_set = 0;  // bytes resident
    uint64_t private_bytes = 0;
};

// Both 0 when the counters cannot be read.
MemoryCounters read_memory_counters();

}  // namespace selftest
