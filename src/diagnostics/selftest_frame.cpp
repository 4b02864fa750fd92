#include "diagnostics/selftest_frame.h"

#include "game/crc32c.h"

namespace selftest {

namespace {

constexpr uint32_t CRC_FLAG = 0x2000000;

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> build_test_frame(std::span<const uint8_t> body) {
    std::vector<uint8_t> message = {static_cast<uint8_t>(TEST_MESSAGE_ID & 0xFF),
                                    static_cast<uint8_t>(TEST_MESSAGE_ID >> 8)};
    message.insert(message.end(), body.begin(), body.end());
    std::vector<uint8_t> frame;
    frame.reserve(message.size() + 8);
    put_le32(frame, static_cast<uint32_t>(message.size()) | CRC_FLAG);
    put_le32(frame, protocol::crc32c(message));
    frame.insert(frame.end(), message.begin(), message.end());
    return frame;
}

}  // namespace selftest
