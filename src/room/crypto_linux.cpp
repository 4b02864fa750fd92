#include "room/crypto.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>

namespace net {

void init_openssl() {
    // The "room" and "update" threads are never joined and may still be in
    // OpenSSL when the process ends; OpenSSL's own clean-up at exit would
    // free the locks under them.
    static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)done;
}

void random_bytes(std::span<uint8_t> out) {
    // A handshake key or mask from a failed generator would be predictable;
    // OpenSSL's generator fails only when the system has no entropy source.
    init_openssl();
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

std::array<uint8_t, 20> sha1(std::string_view bytes) {
    init_openssl();
    std::array<uint8_t, 20> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

}  // namespace net
