#pragma once
// The game frame the self test feeds through reassembly and decoding.

#include <cstdint>
#include <span>
#include <vector>

namespace selftest {

inline constexpr uint16_t TEST_MESSAGE_ID = 0x3541;  // a note message

// A CRC-flagged frame around the note message `body`: length word
// (body + 2, with bit 25 set), CRC-32C of the message, message id, body.
std::vector<uint8_t> build_test_frame(std::span<const uint8_t> body);

}  // namespace selftest
