// Server bytes through the frame parser and the message assembler, as the
// WebSocket client reads them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "room/websocket_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> rest(data, size);
    ws::MessageAssembler assembler;
    // A small cap lets the fuzzer reach the size checks.
    const size_t cap = size > 0 && (data[0] & 1) ? 64 : ws::MAX_MESSAGE_BYTES;
    for (;;) {
        const ws::ParseResult r = ws::parse_frame(rest, cap);
        if (r.status != ws::ParseStatus::Frame) break;
        const size_t total = r.header.header_size + r.header.payload_size;
        if (total > rest.size()) __builtin_trap();
        const auto out = assembler.push(r.header, rest.subspan(r.header.header_size, r.header.payload_size));
        if (out.status == ws::MessageAssembler::Status::Error) break;
        if (out.data.size() > ws::MAX_MESSAGE_BYTES) __builtin_trap();
        rest = rest.subspan(total);
    }
    return 0;
}
