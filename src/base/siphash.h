#pragma once
// SipHash: a keyed 64-bit hash. Used where the hashed values come from the
// network, so that nobody outside can predict which inputs collide.
// SipHash-2-4 is the conservative variant; SipHash-1-3 (the variant of the
// hash tables of Rust and CPython) does half the rounds, for inputs hashed at
// packet rates.

#include <array>
#include <bit>
#include <cstdint>
#include <span>

namespace util {

using SipKey = std::array<uint64_t, 2>;

// A key from the system's random source.
SipKey random_sip_key();

// Incremental SipHash-c-d: feed bytes with the write calls (integers are
// taken as their little-endian bytes), then call finish once. All steps are
// inline: the Player hashes every note message this way.
template <int COMPRESS_ROUNDS, int FINAL_ROUNDS>
class BasicSipHasher {
public:
    explicit BasicSipHasher(const SipKey& key)
        : v0_(key[0] ^ 0x736f6d6570736575ULL),
          v1_(key[1] ^ 0x646f72616e646f6dULL),
          v2_(key[0] ^ 0x6c7967656e657261ULL),
          v3_(key[1] ^ 0x7465646279746573ULL) {}

    void write(std::span<const uint8_t> bytes) {
        for (uint8_t b : bytes) push_byte(b);
    }
    void write_u8(uint8_t v) { push_byte(v); }
    void write_u32(uint32_t v) { write_le(v, 4); }
    void write_i32(int32_t v) { write_u32(static_cast<uint32_t>(v)); }
    void write_u64(uint64_t v) { write_le(v, 8); }
    uint64_t finish() {
        compress(tail_ | (length_ << 56));
        v2_ ^= 0xff;
        for (int i = 0; i < FINAL_ROUNDS; ++i) round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    void round() {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }
    void compress(uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < COMPRESS_ROUNDS; ++i) round();
        v0_ ^= m;
    }
    void push_byte(uint8_t b) {
        tail_ |= static_cast<uint64_t>(b) << (8 * (length_ % 8));
        ++length_;
        if (length_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
    }
    // The low `size` bytes of v (4 or 8) go into the pending word whole rather
    // than byte by byte; the result is the same as writing those bytes.
    void write_le(uint64_t v, unsigned size) {
        const unsigned fill = static_cast<unsigned>(length_ % 8);
        length_ += size;
        tail_ |= v << (8 * fill);
        if (fill + size < 8) return;
        compress(tail_);
        // The bytes of v that did not fit start the next word.
        tail_ = fill == 0 ? 0 : v >> (8 * (8 - fill));
    }

    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;     // pending bytes, little-endian
    uint64_t length_ = 0;   // bytes written
};

using SipHasher = BasicSipHasher<2, 4>;
using SipHasher13 = BasicSipHasher<1, 3>;

uint64_t siphash24(const SipKey& key, std::span<const uint8_t> bytes);
uint64_t siphash13(const SipKey& key, std::span<const uint8_t> bytes);

}  // namespace util
