#pragma once
// PC keyboard scan codes (set 1 make codes, US layout) of the characters the
// key layouts use, from the apostrophe (39) to the right square bracket (93).

#include <array>
#include <cstdint>
#include <optional>

namespace midi {

inline constexpr uint32_t SCAN_CODE_FIRST = 39;
inline constexpr size_t SCAN_CODE_COUNT = 55;
// Bit i set: the character SCAN_CODE_FIRST + i has a key.
inline constexpr uint64_t SCAN_CODE_VALID_MASK = 0x5FFFFFFC57FFE1;

extern const std::array<uint8_t, SCAN_CODE_COUNT> SCAN_CODES;

// The scan code that types the character (a-z folded to upper case), or none
// for a character without a key in the table.
std::optional<uint8_t> scan_code_for(uint32_t character);

}  // namespace midi
