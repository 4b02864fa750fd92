// Feeds arbitrary bytes to a framer, cut into pushes by the input itself, and
// reads every delivered byte so that a span past its buffer shows up.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "game/framer.h"

namespace {

volatile uint64_t g_checksum;  // keeps the reads from being optimised away

// The framer drops its buffer once it passes this after a push.
constexpr size_t BUFFER_CAP = 1048576;

class TouchingSink : public protocol::MessageSink {
public:
    void on_message(uint16_t message_id, std::span<const uint8_t> body, uint32_t) override {
        sum += message_id;
        for (uint8_t b : body) sum += b;
    }
    void on_blob(std::span<const uint8_t> bytes, uint32_t) override {
        if (bytes.empty()) std::abort();  // empty output is never handed on
        for (uint8_t b : bytes) sum += b;
    }
    uint64_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte: options. Then each chunk is one control byte (length in the
    // low 6 bits, a time step in the top 2) followed by that many bytes.
    protocol::FramerOptions options;
    options.resync = !(data[0] & 1);
    options.verify_crc = !(data[0] & 2);
    protocol::StreamFramer framer(options);
    TouchingSink sink;

    uint64_t now = 1000;
    size_t pos = 1;
    while (pos < size) {
        const uint8_t control = data[pos++];
        const size_t length = std::min<size_t>(control & 0x3F, size - pos);
        now += (control >> 6) * 1000u;
        framer.push({data + pos, length}, now, sink, 1);
        pos += length;
        if (framer.buffered() > BUFFER_CAP) std::abort();
    }
    if (data[0] & 4) framer.release_buffers();
    g_checksum = sink.sum;
    return 0;
}
