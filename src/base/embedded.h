#pragma once
// Access to data embedded by src/**/*.S (see src/embed.inc).

#include <cstdint>
#include <span>
#include <string_view>

#define ZV_DECLARE_EMBEDDED(name) \
    extern "C" const uint8_t name##_start[]; \
    extern "C" const uint8_t name##_end[];

namespace util {

inline std::span<const uint8_t> embedded_bytes(const uint8_t* start, const uint8_t* end) {
    return {start, static_cast<size_t>(end - start)};
}

inline std::string_view embedded_text(const uint8_t* start, const uint8_t* end) {
    return {reinterpret_cast<const char*>(start), static_cast<size_t>(end - start)};
}

}  // namespace util
