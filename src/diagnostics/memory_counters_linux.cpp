// The resident set from /proc/self/status and the private memory (clean and
// dirty pages that no other process maps) from /proc/self/smaps_rollup.

#include <charconv>
#include <fstream>
#include <optional>
#include <string>

#include "diagnostics/memory_counters.h"

namespace selftest {

namespace {

// The sum of the "kB" values of the lines starting with one of `keys`, or
// none when the file cannot be read.
std::optional<uint64_t> sum_kb(const char* path, std::initializer_list<std::string_view> keys) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    uint64_t total = 0;
    for (std::string line; std::getline(in, line);) {
        for (const std::string_view key : keys) {
            if (!line.starts_with(key)) continue;
            size_t at = key.size();
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
            uint64_t kb = 0;
            std::from_chars(line.data() + at, line.data() + line.size(), kb);
            total += kb * 1024;
        }
    }
    return total;
}

}  // namespace

MemoryCounters read_memory_counters() {
    const auto resident = sum_kb("/proc/self/status", {"VmRSS:"});
    const auto private_bytes = sum_kb("/proc/self/smaps_rollup", {"Private_Clean:", "Private_Dirty:"});
    if (!resident || !private_bytes) return {};
    return {*resident, *private_bytes};
}

}  // namespace selftest
