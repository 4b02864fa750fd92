#include "siphash.h"

#include <bit>
#include <random>

namespace util {

namespace {

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

}  // namespace

SipKey random_sip_key() {
    std::random_device rd;
    auto word = [&rd] {
        uint64_t w = 0;
        for (int i = 0; i < 2; ++i) w = (w << 32) | static_cast<uint32_t>(rd());
        return w;
    };
    return {word(), word()};
}

SipHasher::SipHasher(const SipKey& key)
    : v0_(key[0] ^ 0x736f6d6570736575ULL),
      v1_(key[1] ^ 0x646f72616e646f6dULL),
      v2_(key[0] ^ 0x6c7967656e657261ULL),
      v3_(key[1] ^ 0x7465646279746573ULL) {}

void SipHasher::compress(uint64_t m) {
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

void SipHasher::push_byte(uint8_t b) {
    tail_ |= static_cast<uint64_t>(b) << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
        compress(tail_);
        tail_ = 0;
    }
}

void SipHasher::write(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) push_byte(b);
}

// Integers go into the pending word whole rather than byte by byte: the
// result is the same as writing their little-endian bytes.
void SipHasher::write_le(uint64_t v, unsigned size) {
    const unsigned fill = static_cast<unsigned>(length_ % 8);
    length_ += size;
    tail_ |= v << (8 * fill);
    if (fill + size < 8) return;
    compress(tail_);
    // The bytes of v that did not fit start the next word.
    tail_ = fill == 0 ? 0 : v >> (8 * (8 - fill));
}

void SipHasher::write_u32(uint32_t v) { write_le(v, 4); }

void SipHasher::write_u64(uint64_t v) { write_le(v, 8); }

uint64_t SipHasher::finish() {
    compress(tail_ | (length_ << 56));
    v2_ ^= 0xff;
    for (int i = 0; i < 4; ++i) sip_round(v0_, v1_, v2_, v3_);
    return v0_ ^ v1_ ^ v2_ ^ v3_;
}

uint64_t siphash24(const SipKey& key, std::span<const uint8_t> bytes) {
    SipHasher h(key);
    h.write(bytes);
    return h.finish();
}

}  // namespace util
