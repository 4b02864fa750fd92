#include "capture/npcap_library.h"

#include <dlfcn.h>

namespace pcap {

namespace {
// Bare sonames: the dynamic linker looks only in the system's library paths.
constexpr const char* CANDIDATES[] = {"libpcap.so.0.8", "libpcap.so.1"};
}  // namespace

std::optional<SymbolLookup> open_capture_library() {
    for (const char* soname : CANDIDATES) {
        if (void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
            return SymbolLookup([library](const char* name) { return dlsym(library, name); });
        }
    }
    return std::nullopt;
}

}  // namespace pcap
