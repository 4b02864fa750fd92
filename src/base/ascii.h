#pragma once
// ASCII letter case, for names that the program compares without it
// (instrument names, process names, header tokens). Other bytes, UTF-8
// included, are left as they are.

#include <cstddef>
#include <string_view>

namespace util {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace util
