#pragma once
// SipHash-2-4: a keyed 64-bit hash. Used where the hashed values come from
// the network, so that nobody outside can predict which inputs collide.

#include <array>
#include <cstdint>
#include <span>

namespace util {

using SipKey = std::array<uint64_t, 2>;

// A key from the system's random source.
SipKey random_sip_key();

// Incremental SipHash-2-4: feed bytes with the write calls (integers are
// taken as their little-endian bytes), then call finish once.
class SipHasher {
public:
    explicit SipHasher(const SipKey& key);

    void write(std::span<const uint8_t> bytes);
    void write_u32(uint32_t v);
    void write_i32(int32_t v) { write_u32(static_cast<uint32_t>(v)); }
    void write_u64(uint64_t v);
    uint64_t finish();

private:
    void compress(uint64_t m);
    void push_byte(uint8_t b);
    void write_le(uint64_t v, unsigned size);  // the low `size` bytes of v (4 or 8)

    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;     // pending bytes, little-endian
    uint64_t length_ = 0;   // bytes written
};

uint64_t siphash24(const SipKey& key, std::span<const uint8_t> bytes);

}  // namespace util
