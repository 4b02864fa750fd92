/*
 * Makes random keys and hashes a whole byte span in one call, by way of the incremental hashers.
 */
#include "base/siphash.h"

#include <random>

namespace util {

SipKey random_sip_key() {
    std::random_device rd;
    auto word = [&rd] {
        uint64_t w = 0;
        // Each draw gives 32 bits, so two make one key word.
        for (int i = 0; i < 2; ++i) w = (w << 32) | static_cast<uint32_t>(rd());
        return w;
    };
    return {word(), word()};
}

uint64_t siphash24(const SipKey& key, std::span<const uint8_t> bytes) {
    SipHasher h(key);
    h.write(bytes);
    return h.finish();
}

uint64_t siphash13(const SipKey& key, std::span<const uint8_t> bytes) {
    SipHasher13 h(key);
    h.write(bytes);
    return h.finish();
}

}  // namespace util
