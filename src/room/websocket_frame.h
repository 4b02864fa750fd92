#pragma once
// WebSocket frames as a client sees them: an incremental parser over the
// bytes received so far, a reassembler of fragmented messages, and the
// encoder of the masked frames a client sends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ws {

inline constexpr size_t MAX_MESSAGE_BYTES = 1 << 20;

enum class Opcode : uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

struct FrameHeader {
    Opcode opcode = Opcode::Continuation;
    bool fin = false;
    size_t header_size = 0;   // bytes before the payload
    size_t payload_size = 0;
};

enum class ParseStatus { NeedMore, Frame, Error };

struct ParseResult {
    ParseStatus status = ParseStatus::NeedMore;
    FrameHeader header;     // with Frame: the payload is bytes[header_size, header_size + payload_size)
    const char* error = "";  // with Error
};

// Looks at the start of `bytes` and answers whether a whole server frame is
// there. Never reads past the span. Server frames are unmasked and carry no
// extension bits; a payload above max_payload is an error.
ParseResult parse_frame(std::span<const uint8_t> bytes, size_t max_payload = MAX_MESSAGE_BYTES);

enum class MessageKind { Text, Binary, Ping, Pong, Close };

// Joins fragments into messages; control frames may arrive between them.
class MessageAssembler {
public:
    enum class Status { NeedMore, Message, Error };
    struct Output {
        Status status = Status::NeedMore;
        MessageKind kind = MessageKind::Text;
        std::string data;  // whole message, or the control frame's payload
        const char* error = "";
    };

    // Takes one whole frame (header as parsed, payload bytes).
    Output push(const FrameHeader& header, std::span<const uint8_t> payload);

private:
    bool in_message_ = false;
    MessageKind kind_ = MessageKind::Text;
    std::string data_;
};

// One client frame (FIN set), masked with `mask`.
std::string encode_frame(Opcode opcode, std::span<const uint8_t> payload, std::array<uint8_t, 4> mask);

}  // namespace ws
