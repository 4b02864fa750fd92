#include "game/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define ZV_CRC32C_X86 1
#include <nmmintrin.h>
#endif

namespace protocol {
namespace {

constexpr uint32_t CASTAGNOLI_REFLECTED = 0x82F63B78;

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) ? CASTAGNOLI_REFLECTED : 0);
        table[i] = r;
    }
    return table;
}

constexpr std::array<uint32_t, 256> TABLE = make_table();

inline uint32_t step(uint32_t crc, uint8_t byte) { return (crc >> 8) ^ TABLE[(crc ^ byte) & 0xFF]; }

}  // namespace

uint32_t crc32c_table(std::span<const uint8_t> bytes) {
    uint32_t crc = 0;
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    for (; n >= 2; n -= 2, p += 2) {
        crc = step(crc, p[0]);
        crc = step(crc, p[1]);
    }
    if (n) crc = step(crc, p[0]);
    return crc;
}

#ifdef ZV_CRC32C_X86

bool crc32c_sse42_available() {
    // Asked during static initialisation too, perhaps before the compiler's
    // own start-up code has looked at the processor.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.2") != 0;
    }();
    return available;
}

namespace {

__attribute__((target("sse4.2"))) inline uint64_t crc_word(uint64_t crc, const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);  // unaligned starts are common
    return _mm_crc32_u64(crc, word);
}

}  // namespace

__attribute__((target("sse4.2"))) uint32_t crc32c_sse42(std::span<const uint8_t> bytes) {
    uint64_t crc = 0;
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    for (; n >= 64; n -= 64, p += 64) {
        crc = crc_word(crc, p);
        crc = crc_word(crc, p + 8);
        crc = crc_word(crc, p + 16);
        crc = crc_word(crc, p + 24);
        crc = crc_word(crc, p + 32);
        crc = crc_word(crc, p + 40);
        crc = crc_word(crc, p + 48);
        crc = crc_word(crc, p + 56);
    }
    for (; n >= 8; n -= 8, p += 8) crc = crc_word(crc, p);
    // The last up to seven bytes in at most three steps, not byte by byte:
    // game messages are short, and the tail is a large part of them.
    uint32_t crc32 = static_cast<uint32_t>(crc);
    if (n & 4) {
        uint32_t word;
        std::memcpy(&word, p, sizeof word);
        crc32 = _mm_crc32_u32(crc32, word);
        p += 4;
    }
    if (n & 2) {
        uint16_t half;
        std::memcpy(&half, p, sizeof half);
        crc32 = _mm_crc32_u16(crc32, half);
        p += 2;
    }
    if (n & 1) crc32 = _mm_crc32_u8(crc32, *p);
    return crc32;
}

#else

bool crc32c_sse42_available() { return false; }

uint32_t crc32c_sse42(std::span<const uint8_t> bytes) { return crc32c_table(bytes); }

#endif

}  // namespace protocol
