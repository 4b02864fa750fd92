#pragma once
// Loading the capture library itself. Only the system's own copy is used:
// by full system paths on Windows, by soname through the dynamic linker on
// Linux; never from the current or the executable's folder.

#include <functional>
#include <optional>

namespace pcap {

// An entry point of the loaded library by name; null when it has none.
using SymbolLookup = std::function<void*(const char* name)>;

// Loads the library (it then stays loaded for the life of the process), or
// none when no candidate loads.
std::optional<SymbolLookup> open_capture_library();

}  // namespace pcap
