#include "room/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

namespace net {

namespace {

constexpr bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

void random_bytes(std::span<uint8_t> out) {
    // A handshake key or mask from a failed generator would be predictable.
    if (!succeeded(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        std::abort();
    }
}

std::array<uint8_t, 20> sha1(std::string_view bytes) {
    std::array<uint8_t, 20> digest{};
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) std::abort();
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = succeeded(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
    ok = ok && succeeded(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                        static_cast<ULONG>(bytes.size()), 0));
    ok = ok && succeeded(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
    if (!ok) std::abort();
    return digest;
}

}  // namespace net
