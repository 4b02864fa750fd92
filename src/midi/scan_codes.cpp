#include "midi/scan_codes.h"

namespace midi {

// Entries whose bit in SCAN_CODE_VALID_MASK is clear are 0 and never sent.
const std::array<uint8_t, SCAN_CODE_COUNT> SCAN_CODES = {
    0x28,                                            // '
    0, 0, 0, 0,                                      // ( ) * +
    0x33, 0x0C, 0x34, 0x35,                          // , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,  // 0 .. 9
    0,                                               // :
    0x27,                                            // ;
    0,                                               // <
    0x0D,                                            // =
    0, 0, 0,                                         // > ? @
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,  // A .. I
    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,  // J .. R
    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,        // S .. Z
    0x1A,                                            // [
    0,                                               // backslash
    0x1B,                                            // ]
};

std::optional<uint8_t> scan_code_for(uint32_t character) {
    if (character >= 'a' && character <= 'z') character -= 'a' - 'A';
    // Characters below the table's first entry wrap to a large index, so
    // one comparison rejects both sides.
    const uint32_t index = character - SCAN_CODE_FIRST;
    if (index >= SCAN_CODE_COUNT || ((SCAN_CODE_VALID_MASK >> index) & 1) == 0) return std::nullopt;
    return SCAN_CODES[index];
}

}  // namespace midi
