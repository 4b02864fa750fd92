#pragma once
// UTF-16 text of the Windows API to and from the UTF-8 used everywhere inside
// the program. Windows only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// Unpaired surrogates become U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

// The UTF-8 form, or none when the text holds an unpaired surrogate.
std::optional<std::string> exact_utf8_from_wide(std::wstring_view text);

// Invalid UTF-8 sequences become U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

// The arguments of wmain as UTF-8 texts, the program path first.
std::vector<std::string> utf8_args(int argc, const wchar_t* const* argv);

}  // namespace sys
