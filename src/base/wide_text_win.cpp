#include "base/wide_text.h"

#include <windows.h>

#include <climits>

namespace sys {

// Both conversions ask for the output length first. Flags 0 (no
// MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS) replace invalid input with
// U+FFFD instead of failing, so a conversion never loses the whole text.

std::string utf8_from_wide(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int in_len = static_cast<int>(text.size());
    const int out_len = WideCharToMultiByte(CP_UTF8, 0, text.data(), in_len, nullptr, 0, nullptr, nullptr);
    if (out_len <= 0) return {};
    std::string out(static_cast<size_t>(out_len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), in_len, out.data(), out_len, nullptr, nullptr);
    return out;
}

std::optional<std::string> exact_utf8_from_wide(std::wstring_view text) {
    if (text.empty()) return std::string();
    if (text.size() > INT_MAX) return std::nullopt;
    const int in_len = static_cast<int>(text.size());
    const int out_len =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in_len, nullptr, 0, nullptr, nullptr);
    if (out_len <= 0) return std::nullopt;
    std::string out(static_cast<size_t>(out_len), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in_len, out.data(), out_len, nullptr,
                            nullptr) != out_len) {
        return std::nullopt;
    }
    return out;
}

std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int in_len = static_cast<int>(text.size());
    const int out_len = MultiByteToWideChar(CP_UTF8, 0, text.data(), in_len, nullptr, 0);
    if (out_len <= 0) return {};
    std::wstring out(static_cast<size_t>(out_len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), in_len, out.data(), out_len);
    return out;
}

std::vector<std::string> utf8_args(int argc, const wchar_t* const* argv) {
    std::vector<std::string> args;
    if (argc <= 0 || argv == nullptr) return args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(utf8_from_wide(argv[i] ? argv[i] : L""));
    return args;
}

}  // namespace sys
