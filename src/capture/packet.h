#pragma once
// Captured link-layer frames to TCP segments: link header, IPv4 or IPv6 (with
// its hop-by-hop, routing and destination-options headers), then TCP.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace capture {

// Data-link types of capture handles and capture files.
inline constexpr int32_t LINKTYPE_NULL = 0;
inline constexpr int32_t LINKTYPE_ETHERNET = 1;
inline constexpr int32_t LINKTYPE_RAW_12 = 12;
inline constexpr int32_t LINKTYPE_RAW = 101;
inline constexpr int32_t LINKTYPE_LOOP = 108;
inline constexpr int32_t LINKTYPE_LINUX_SLL = 113;
inline constexpr int32_t LINKTYPE_IPV4 = 228;
inline constexpr int32_t LINKTYPE_IPV6 = 229;
inline constexpr int32_t LINKTYPE_LINUX_SLL2 = 276;

inline constexpr uint8_t TCP_FIN = 0x01;
inline constexpr uint8_t TCP_SYN = 0x02;
inline constexpr uint8_t TCP_RST = 0x04;
inline constexpr uint8_t TCP_PSH = 0x08;
inline constexpr uint8_t TCP_ACK = 0x10;

// An IPv4 (4 bytes) or IPv6 (16 bytes) address; unused bytes stay zero so
// that comparison and hashing may look at the whole array. The bytes are
// kept as two words: the flow table hashes and compares every segment's
// addresses right after they were parsed, and whole-word stores can be read
// back at once.
class IpAddress {
public:
    IpAddress() = default;
    static IpAddress v4(std::span<const uint8_t, 4> bytes) {
        IpAddress a;
        a.set_v4(bytes);
        return a;
    }
    static IpAddress v6(std::span<const uint8_t, 16> bytes) {
        IpAddress a;
        a.set_v6(bytes);
        return a;
    }
    // In place: the packet parser fills each segment's addresses this way,
    // word by word, rather than copying a finished address in.
    void set_v4(std::span<const uint8_t, 4> bytes) {
        uint32_t word;
        std::memcpy(&word, bytes.data(), 4);
        words_[0] = word;
        words_[1] = 0;
        size_ = 4;
    }
    void set_v6(std::span<const uint8_t, 16> bytes) {
        std::memcpy(words_.data(), bytes.data(), 16);
        size_ = 16;
    }

    bool is_v4() const { return size_ == 4; }
    bool is_v6() const { return size_ == 16; }
    std::span<const uint8_t> bytes() const { return {reinterpret_cast<const uint8_t*>(words_.data()), size_}; }
    // Inline, and with independent multiplies: the flow table hashes two
    // addresses for every segment.
    size_t hash() const {
        const uint64_t h = (words_[0] * 0x9E3779B97F4A7C15ull) ^ (words_[1] * 0xC2B2AE3D27D4EB4Full) ^ size_;
        return static_cast<size_t>(h ^ (h >> 32));
    }

    bool operator==(const IpAddress& o) const {
        return words_[0] == o.words_[0] && words_[1] == o.words_[1] && size_ == o.size_;
    }

private:
    std::array<uint64_t, 2> words_{};  // the address bytes in memory order
    uint8_t size_ = 0;
};

// One TCP segment of a captured frame; `payload` points into the frame.
struct TcpSegment {
    std::span<const uint8_t> payload;
    uint32_t seq = 0;
    uint16_t src_port = 0;
    uint16_t dst_port = 0;
    uint8_t flags = 0;  // byte 13 of the TCP header
    IpAddress src_addr;
    IpAddress dst_addr;
};

// The TCP segment carried by `frame` on the given link type, or nothing when
// the frame is not TCP over IPv4/IPv6, the link type is not understood, or a
// header is cut short.
std::optional<TcpSegment> parse_tcp_segment(int32_t link_type, std::span<const uint8_t> frame);

// The same into `out`, for the packet loops: false when there is no segment
// (`out` is then left partly written). Filling one segment in place spares
// building and copying one per packet.
bool parse_tcp_segment(int32_t link_type, std::span<const uint8_t> frame, TcpSegment& out);

}  // namespace capture
