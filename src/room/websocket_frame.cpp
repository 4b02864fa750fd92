#include "room/websocket_frame.h"

namespace ws {

namespace {

bool known_opcode(uint8_t op) {
    return op == 0x0 || op == 0x1 || op == 0x2 || op == 0x8 || op == 0x9 || op == 0xA;
}

ParseResult error(const char* text) { return {ParseStatus::Error, {}, text}; }

}  // namespace

ParseResult parse_frame(std::span<const uint8_t> bytes, size_t max_payload) {
    if (bytes.size() < 2) return {};
    const uint8_t b0 = bytes[0];
    const uint8_t b1 = bytes[1];
    if ((b0 & 0x70) != 0) return error("reserved bits set");
    const uint8_t op = b0 & 0x0F;
    if (!known_opcode(op)) return error("unknown opcode");
    if ((b1 & 0x80) != 0) return error("masked server frame");
    FrameHeader h;
    h.opcode = static_cast<Opcode>(op);
    h.fin = (b0 & 0x80) != 0;
    const bool control = (op & 0x8) != 0;
    uint64_t length = b1 & 0x7F;
    size_t pos = 2;
    if (length == 126) {
        if (bytes.size() < 4) return {};
        length = (uint64_t{bytes[2]} << 8) | bytes[3];
        pos = 4;
    } else if (length == 127) {
        if (bytes.size() < 10) return {};
        length = 0;
        for (size_t i = 2; i < 10; ++i) length = (length << 8) | bytes[i];
        if ((length >> 63) != 0) return error("length with the top bit set");
        pos = 10;
    }
    if (control && (length > 125 || !h.fin)) return error("bad control frame");
    if (length > max_payload) return error("frame too large");
    h.header_size = pos;
    h.payload_size = static_cast<size_t>(length);
    if (bytes.size() - pos < h.payload_size) return {};
    return {ParseStatus::Frame, h, ""};
}

MessageAssembler::Output MessageAssembler::push(const FrameHeader& header, std::span<const uint8_t> payload) {
    Output out;
    const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
    switch (header.opcode) {
    case Opcode::Ping:
    case Opcode::Pong:
    case Opcode::Close:
        out.status = Status::Message;
        out.kind = header.opcode == Opcode::Ping   ? MessageKind::Ping
                   : header.opcode == Opcode::Pong ? MessageKind::Pong
                                                   : MessageKind::Close;
        out.data.assign(bytes);
        return out;
    case Opcode::Text:
    case Opcode::Binary:
        if (in_message_) return {Status::Error, {}, {}, "new message inside a fragmented one"};
        in_message_ = true;
        kind_ = header.opcode == Opcode::Text ? MessageKind::Text : MessageKind::Binary;
        data_.clear();
        break;
    case Opcode::Continuation:
        if (!in_message_) return {Status::Error, {}, {}, "continuation without a message"};
        break;
    }
    if (data_.size() + bytes.size() > MAX_MESSAGE_BYTES) {
        in_message_ = false;
        data_.clear();
        return {Status::Error, {}, {}, "message too large"};
    }
    data_.append(bytes);
    if (!header.fin) return out;
    in_message_ = false;
    out.status = Status::Message;
    out.kind = kind_;
    out.data = std::move(data_);
    data_.clear();
    return out;
}

std::string encode_frame(Opcode opcode, std::span<const uint8_t> payload, std::array<uint8_t, 4> mask) {
    std::string out;
    out.reserve(payload.size() + 14);
    out.push_back(static_cast<char>(0x80 | static_cast<uint8_t>(opcode)));
    const size_t n = payload.size();
    if (n < 126) {
        out.push_back(static_cast<char>(0x80 | n));
    } else if (n <= 0xFFFF) {
        out.push_back(static_cast<char>(0x80 | 126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((uint64_t{n} >> shift) & 0xFF));
    }
    for (const uint8_t m : mask) out.push_back(static_cast<char>(m));
    const size_t start = out.size();
    out.resize(start + n);
    char* dst = out.data() + start;
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(payload[i] ^ mask[i & 3]);
    return out;
}

}  // namespace ws
