#include "base/system_paths.h"

#include <windows.h>

#include <string>

namespace sys {

std::optional<std::filesystem::path> executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::nullopt;
        // A path that filled the buffer may have been cut: try a larger one.
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        if (path.size() >= 32768) return std::nullopt;  // longer than any Windows path
        path.resize(path.size() * 2);
    }
}

// Windows keeps settings under APPDATA; without it the data folder sits
// beside the executable.
std::optional<std::filesystem::path> user_config_home() { return std::nullopt; }

std::filesystem::path temp_dir() {
    // TMP, else TEMP, else USERPROFILE, else the Windows folder; the answer
    // ends with a backslash.
    std::wstring path(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = GetTempPathW(static_cast<DWORD>(path.size()), path.data());
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        path.resize(length + 1);  // length is the size needed
    }
}

}  // namespace sys
