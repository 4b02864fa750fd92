#include "room/crypto.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>

namespace net {

void random_bytes(std::span<uint8_t> out) {
    // A handshake key or mask from a failed generator would be predictable;
    // OpenSSL's generator fails only when the system has no entropy source.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

std::array<uint8_t, 20> sha1(std::string_view bytes) {
    std::array<uint8_t, 20> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

}  // namespace net
