#pragma once
// Paths are UTF-8 text everywhere inside the program; these convert at the
// edge to and from std::filesystem::path without going through a code page.
// None of them throws: the library's own conversions (u8string() and the
// path constructors) throw on Windows for text that one side cannot spell.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// On Windows malformed UTF-8 becomes U+FFFD; elsewhere the bytes are the path.
std::filesystem::path path_from_utf8(std::string_view text);

// On Windows an unpaired surrogate becomes U+FFFD; elsewhere the path's bytes
// are returned as they are.
std::string path_to_utf8(const std::filesystem::path& path);

// The path as UTF-8 exactly, or none when it holds what UTF-8 cannot spell:
// an unpaired surrogate on Windows, bytes that are not UTF-8 elsewhere.
std::optional<std::string> path_to_exact_utf8(const std::filesystem::path& path);

}  // namespace util
