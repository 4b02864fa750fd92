#pragma once
// Paths are UTF-8 text everywhere inside the program; these convert at the
// edge to and from std::filesystem::path without going through a code page.

#include <filesystem>
#include <string>
#include <string_view>

namespace util {

inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace util
