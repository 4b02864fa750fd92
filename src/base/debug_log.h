#pragma once
// A few milestones of the window's life, written to "zelvin_debug.log" in the
// user's temporary folder only while the environment variable ZELVIN_DEBUG is
// set (to any value, the empty one included).

#include <string_view>

namespace diag {

inline constexpr const char* DEBUG_LOG_NAME = "zelvin_debug.log";

// Appends the message and a line break when enabled. Never fails towards the
// caller.
void debug_log(std::string_view message);

}  // namespace diag
