#include "capture/npcap_library.h"

#include <windows.h>

#include <string>
#include <vector>

namespace pcap {

namespace {

// Full paths in the system folder only: a bare "wpcap.dll" would also be
// looked for in the executable's and the current folder, where anyone could
// have put one.
std::vector<std::wstring> candidate_paths() {
    wchar_t system_dir[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    const std::wstring dir(system_dir, length);
    return {dir + L"\\Npcap\\wpcap.dll", dir + L"\\wpcap.dll"};
}

}  // namespace

std::optional<SymbolLookup> open_capture_library() {
    for (const std::wstring& path : candidate_paths()) {
        // The altered search order finds the library's own companions
        // (Packet.dll) in its folder first.
        if (HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
            return SymbolLookup(
                [library](const char* name) { return reinterpret_cast<void*>(GetProcAddress(library, name)); });
        }
    }
    return std::nullopt;
}

}  // namespace pcap
