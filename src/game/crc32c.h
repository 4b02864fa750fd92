#pragma once
// CRC-32C (Castagnoli, reflected) as the game computes it: the register
// starts at 0 and the result is not inverted, so the values differ from the
// usual CRC-32C check values ("123456789" gives 0x58E3FA20).

#include <cstdint>
#include <span>

namespace protocol {

// The portable table form; always available.
uint32_t crc32c_table(std::span<const uint8_t> bytes);

// True when this processor can run crc32c_sse42.
bool crc32c_sse42_available();

// The SSE4.2 instruction form. Only call it when crc32c_sse42_available();
// on builds for other processors it falls back to the table.
uint32_t crc32c_sse42(std::span<const uint8_t> bytes);

// Whether crc32c takes the instruction form. Set once at start-up rather
// than on first use, so that a frame's check reads it without a guard; a
// call during static initialisation before it is set takes the table form,
// which gives the same values.
inline const bool CRC32C_USES_SSE42 = crc32c_sse42_available();

// Uses the processor's CRC-32C instruction when it has one, else the table.
// Inline, so that a frame's check calls the chosen form directly.
inline uint32_t crc32c(std::span<const uint8_t> bytes) {
    return CRC32C_USES_SSE42 ? crc32c_sse42(bytes) : crc32c_table(bytes);
}

}  // namespace protocol
