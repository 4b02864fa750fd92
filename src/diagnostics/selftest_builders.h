#pragma once
// Builders of game protocol bytes for the self test and the unit tests.

#include <cstdint>
#include <optional>
#include <vector>

namespace selftest {

// Appends the game protocol's variable-length unsigned integer.
void put_varint(std::vector<uint8_t>& out, uint32_t value);

// Zigzag form of a signed key: (k << 1) XOR (k >> 31).
uint32_t zigzag_encode(int32_t value);

// A note body of player 4242 with instrument type 1, pressing and releasing
// at most one key each.
std::vector<uint8_t> build_test_note_body(std::optional<int32_t> pressed, std::optional<int32_t> released);

}  // namespace selftest
