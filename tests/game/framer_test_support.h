/*
 * Builds protocol frames byte by byte and records what a sink is handed, so a test can compare its
 * deliveries with expected ones. An id and body become a message, which then gains a header and,
 * if flagged, a CRC. The sink stamps each delivery with its push index, which the test has to
 * advance itself because nothing here changes it.
 */
#pragma once
// Frame builders, fixtures and a recording sink shared by the framer tests.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "game/crc32c.h"
#include "game/framer.h"
#include "tools/zstd_frame.h"

namespace protocol {

// Reaches into a framer for what the public interface does not show.
class StreamFramerInspector {
public:
    static std::vector<uint8_t>& buffer(StreamFramer& f) { return f.buffer_; }
    static size_t buffer_capacity(const StreamFramer& f) { return f.buffer_.capacity(); }
    static size_t zstd_output_capacity(const StreamFramer& f) { return f.zstd_output_.capacity(); }
    static std::vector<uint8_t>& zstd_output(StreamFramer& f) { return f.zstd_output_; }
    static std::optional<uint64_t> stall_since(const StreamFramer& f) { return f.stall_since_; }
};

inline void PrintTo(const FramerCounters& c, std::ostream* os) {
    *os << "frames " << c.frames << " compressed " << c.compressed << " crc " << c.crc << " errors "
        << c.errors << " resyncs " << c.resyncs << " blobs " << c.blobs;
}

}  // namespace protocol

namespace framer_test {

using Bytes = std::vector<uint8_t>;

// Bytes is an alias for a std type, so argument-dependent lookup does not find this operator; code
// outside the namespace needs a using for it.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes repeat(uint8_t byte, size_t n) { return Bytes(n, byte); }

// Half-open range: from must not exceed to, nor to the size, and neither is checked.
inline Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

inline Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The length must stay below 2^24 or it spills into the flags byte. Length 5 with flags 1 gives
// the bytes 05 00 00 01.
inline Bytes header(uint32_t length, uint8_t flags) { return le32(length | uint32_t(flags) << 24); }

inline Bytes message(uint16_t id, const Bytes& body) {
    return Bytes{uint8_t(id), uint8_t(id >> 8)} + body;
}

// A frame around a stored payload; with FRAME_CRC the CRC is computed unless
// one is given.
inline Bytes frame(uint8_t flags, const Bytes& payload, std::optional<uint32_t> crc = std::nullopt) {
    // The length counts the payload alone: an id with a 3-byte body gives 5, whether or not four
    // CRC bytes follow the header.
    Bytes out = header(uint32_t(payload.size()), flags);
    // A given CRC is written unchecked, which allows a deliberate mismatch; without FRAME_CRC it
    // is ignored.
    if (flags & protocol::FRAME_CRC) out = out + le32(crc ? *crc : protocol::crc32c(payload));
    return out + payload;
}

inline Bytes plain_frame(uint16_t id, const Bytes& body) { return frame(0, message(id, body)); }
inline Bytes crc_frame(uint16_t id, const Bytes& body) {
    return frame(protocol::FRAME_CRC, message(id, body));
}

// A file that cannot be opened yields empty bytes, not an error.
inline Bytes read_fixture(const std::string& name) {
    std::ifstream in(std::string(ZELVIN_TEST_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using testtools::zstd_rle_frame;

// What `seq 1 8000` prints: the content of numbers.zst.
inline Bytes seq_text(int last) {
    std::string s;
    for (int i = 1; i <= last; ++i) s += std::to_string(i) + "\n";
    return Bytes(s.begin(), s.end());
}

struct Delivery {
    enum Kind { Message, Blob } kind;
    size_t push;  // index of the push that delivered it
    uint16_t id;
    Bytes bytes;
    bool operator==(const Delivery&) const = default;
};

inline Delivery msg(size_t push, uint16_t id, const Bytes& body) {
    return {Delivery::Message, push, id, body};
}
inline Delivery blob(size_t push, const Bytes& bytes) { return {Delivery::Blob, push, 0, bytes}; }

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Delivery. Hex is sticky on a stream, hence the switch back to decimal before the size.
inline void PrintTo(const Delivery& d, std::ostream* os) {
    *os << (d.kind == Delivery::Message ? "message" : "blob") << " push " << d.push << " id 0x"
        << std::hex << d.id << std::dec << " " << d.bytes.size() << " bytes";
}

class RecordingSink : public protocol::MessageSink {
public:
    static constexpr uint32_t FLOW = 7;

    void on_message(uint16_t message_id, std::span<const uint8_t> body, uint32_t flow_id) override {
        if (flow_id != FLOW) wrong_flow = true;
        // The span does not own its bytes, so the log keeps a copy that outlives the call.
        log.push_back(msg(push, message_id, Bytes(body.begin(), body.end())));
    }
    void on_blob(std::span<const uint8_t> bytes, uint32_t flow_id) override {
        if (flow_id != FLOW) wrong_flow = true;
        log.push_back(blob(push, Bytes(bytes.begin(), bytes.end())));
    }

    std::vector<Delivery> log;
    size_t push = 0;
    bool wrong_flow = false;
};

}  // namespace framer_test
