#pragma once
// The few cryptographic pieces the WebSocket handshake and frame masks need,
// from the platform's own library.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace net {

// Fills the buffer from the system's secure random source.
void random_bytes(std::span<uint8_t> out);

std::array<uint8_t, 20> sha1(std::string_view bytes);

// Standard alphabet with '=' padding.
std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace net
