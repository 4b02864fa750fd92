#pragma once
// Frames of the game stream for tests, built independently of the framer:
// a 3-byte length and a flags byte (little-endian word), an optional CRC-32C
// of the stored payload (reflected Castagnoli, register from 0, no final
// inversion), then the message id and body.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace testtools {

inline uint32_t game_crc32c(std::span<const uint8_t> bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t reg = 0;
    for (uint8_t b : bytes) reg = (reg >> 8) ^ table[(reg ^ b) & 0xFF];
    return reg;
}

enum class FrameCrc { None, Good, Bad };

inline std::vector<uint8_t> game_frame(uint16_t message_id, std::span<const uint8_t> body,
                                       FrameCrc crc = FrameCrc::Good) {
    // Reserved up front: growing a two-byte vector trips false -Warray-bounds
    // and -Wnull-dereference reports in optimised g++ 12 builds.
    std::vector<uint8_t> payload;
    payload.reserve(2 + body.size());
    payload.push_back(static_cast<uint8_t>(message_id));
    payload.push_back(static_cast<uint8_t>(message_id >> 8));
    payload.insert(payload.end(), body.begin(), body.end());
    auto word = static_cast<uint32_t>(payload.size()) | (crc == FrameCrc::None ? 0u : 0x02u << 24);
    std::vector<uint8_t> out;
    auto put32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(word);
    if (crc != FrameCrc::None) put32(game_crc32c(payload) ^ (crc == FrameCrc::Bad ? 0x00010000u : 0u));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace testtools
