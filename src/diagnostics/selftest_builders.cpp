#include "diagnostics/selftest_builders.h"

namespace selftest {

void put_varint(std::vector<uint8_t>& out, uint32_t v) {
    if (v <= 240) {
        out.push_back(static_cast<uint8_t>(v));
    } else if (v <= 2287) {
        const uint32_t r = v - 240;
        out.push_back(static_cast<uint8_t>((r >> 8) + 241));
        out.push_back(static_cast<uint8_t>(r & 0xFF));
    } else if (v <= 67823) {
        const uint32_t r = v - 2288;
        out.push_back(249);
        out.push_back(static_cast<uint8_t>(r & 0xFF));
        out.push_back(static_cast<uint8_t>(r >> 8));
    } else {
        const int bytes = v < (1u << 24) ? 3 : 4;
        out.push_back(static_cast<uint8_t>(247 + bytes));
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

uint32_t zigzag_encode(int32_t value) {
    return (static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31);
}

std::vector<uint8_t> build_test_note_body(std::optional<int32_t> pressed, std::optional<int32_t> released) {
    std::vector<uint8_t> body = {0, 0, 0};  // flag, a, b
    put_varint(body, 4242);
    put_varint(body, pressed ? 1 : 0);
    if (pressed) put_varint(body, zigzag_encode(*pressed));
    body.push_back(0);  // c
    put_varint(body, released ? 1 : 0);
    if (released) put_varint(body, zigzag_encode(*released));
    put_varint(body, zigzag_encode(1));  // instrument type: piano
    return body;
}

}  // namespace selftest
