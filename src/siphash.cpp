#include "siphash.h"

#include <random>

namespace util {

SipKey random_sip_key() {
    std::random_device rd;
    auto word = [&rd] {
        uint64_t w = 0;
        for (int i = 0; i < 2; ++i) w = (w << 32) | static_cast<uint32_t>(rd());
        return w;
    };
    return {word(), word()};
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

uint64_t siphash24(const SipKey& key, std::span<const uint8_t> bytes) {
    SipHasher h(key);
    h.write(bytes);
    return h.finish();
}

}  // namespace util
