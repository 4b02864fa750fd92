#pragma once
// UTF-8 validation and decoding. Malformed input decodes with U+FFFD in place
// of each maximal ill-formed subsequence, the way browsers and ICU do it.

#include <string>
#include <string_view>

namespace util {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool is_valid_utf8(std::string_view bytes);

// Decodes the next code point at `pos` and advances `pos` past it. A
// malformed sequence yields U+FFFD and advances past its maximal subpart.
char32_t next_code_point(std::string_view bytes, size_t& pos);

std::u32string decode_utf8(std::string_view bytes);

// The input with every malformed sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space.
bool is_white_space(char32_t cp);

// The text without the Unicode white space at either end; malformed bytes
// count as text.
std::string_view trim_white_space(std::string_view text);

}  // namespace util
