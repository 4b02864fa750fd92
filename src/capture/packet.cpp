#include "capture/packet.h"

#include <algorithm>
#include <cstring>

namespace capture {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | uint32_t{p[0]};
}

enum class IpVersion { V4, V6 };

// Address families of BSD loopback headers: AF_INET everywhere; AF_INET6 is
// 24 on NetBSD/OpenBSD, 28 on FreeBSD and 30 on macOS.
std::optional<IpVersion> ip_from_family(uint32_t family) {
    if (family == 2) return IpVersion::V4;
    if (family == 24 || family == 28 || family == 30) return IpVersion::V6;
    return std::nullopt;
}

constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t ETHERTYPE_IPV6 = 0x86DD;
constexpr uint16_t ETHERTYPE_VLAN = 0x8100;
constexpr uint16_t ETHERTYPE_QINQ = 0x88A8;

struct IpStart {
    size_t offset;
    IpVersion version;
};

std::optional<IpStart> strip_link_header(int32_t link_type, std::span<const uint8_t> f) {
    switch (link_type) {
    case LINKTYPE_NULL:
    case LINKTYPE_LOOP: {
        if (f.size() < 4) return std::nullopt;
        uint32_t family = link_type == LINKTYPE_NULL ? le32(f.data()) : be32(f.data());
        auto version = ip_from_family(family);
        if (!version) return std::nullopt;
        return IpStart{4, *version};
    }
    case LINKTYPE_ETHERNET: {
        if (f.size() < 14) return std::nullopt;
        size_t type_at = 12;
        uint16_t type = be16(f.data() + type_at);
        while (type == ETHERTYPE_VLAN || type == ETHERTYPE_QINQ) {
            // The tag's 4 bytes, then the next EtherType.
            if (f.size() < type_at + 4 + 2) return std::nullopt;
            type_at += 4;
            type = be16(f.data() + type_at);
        }
        if (type == ETHERTYPE_IPV4) return IpStart{type_at + 2, IpVersion::V4};
        if (type == ETHERTYPE_IPV6) return IpStart{type_at + 2, IpVersion::V6};
        return std::nullopt;
    }
    case LINKTYPE_RAW_12:
    case LINKTYPE_RAW:
    case LINKTYPE_IPV4:
    case LINKTYPE_IPV6: {
        if (f.empty()) return std::nullopt;
        uint8_t version = f[0] >> 4;
        if (version == 4) return IpStart{0, IpVersion::V4};
        if (version == 6) return IpStart{0, IpVersion::V6};
        return std::nullopt;
    }
    case LINKTYPE_LINUX_SLL:
        if (f.size() < 16) return std::nullopt;
        return IpStart{16, be16(f.data() + 14) == ETHERTYPE_IPV6 ? IpVersion::V6 : IpVersion::V4};
    case LINKTYPE_LINUX_SLL2:
        if (f.size() < 20) return std::nullopt;
        return IpStart{20, be16(f.data()) == ETHERTYPE_IPV6 ? IpVersion::V6 : IpVersion::V4};
    default:
        return std::nullopt;
    }
}

constexpr uint8_t IPPROTO_TCP_NUMBER = 6;

// The IP layer of `ip`: fills in the segment's addresses and gives the TCP
// bytes. The segment is filled in place, where the flow table reads it next.
bool strip_ipv4(std::span<const uint8_t> ip, TcpSegment& seg, std::span<const uint8_t>& tcp) {
    if (ip.size() < 20) return false;
    if (ip[0] >> 4 != 4) return false;
    size_t header_length = size_t{ip[0] & 0x0Fu} * 4;
    if (header_length < 20) return false;
    if (ip[9] != IPPROTO_TCP_NUMBER) return false;
    if ((be16(ip.data() + 6) & 0x1FFF) != 0) return false;  // a later fragment
    size_t total_length = be16(ip.data() + 2);
    // Trailing link padding lies beyond the total length; a total length
    // beyond the capture (snap length, offloaded segments) is not trusted.
    size_t end = total_length >= header_length && total_length <= ip.size() ? total_length : ip.size();
    if (header_length > end) return false;
    tcp = {ip.data() + header_length, end - header_length};
    seg.src_addr.set_v4(ip.subspan<12, 4>());
    seg.dst_addr.set_v4(ip.subspan<16, 4>());
    return true;
}

bool strip_ipv6(std::span<const uint8_t> ip, TcpSegment& seg, std::span<const uint8_t>& tcp) {
    if (ip.size() < 40) return false;
    size_t end = std::min(ip.size(), size_t{40} + be16(ip.data() + 4));
    uint8_t next_header = ip[6];
    size_t pos = 40;
    while (next_header == 0 || next_header == 43 || next_header == 60) {
        if (pos + 2 > ip.size()) return false;
        next_header = ip[pos];
        pos += (size_t{ip[pos + 1]} + 1) * 8;
    }
    if (next_header != IPPROTO_TCP_NUMBER || pos > end) return false;
    tcp = ip.subspan(pos, end - pos);
    seg.src_addr.set_v6(ip.subspan<8, 16>());
    seg.dst_addr.set_v6(ip.subspan<24, 16>());
    return true;
}

}  // namespace

bool parse_tcp_segment(int32_t link_type, std::span<const uint8_t> frame, TcpSegment& seg) {
    // Untagged IPv4 over Ethernet, what nearly every capture holds, is told
    // ahead of the general look at the link header.
    IpStart start{14, IpVersion::V4};
    if (link_type != LINKTYPE_ETHERNET || frame.size() < 14 || be16(frame.data() + 12) != ETHERTYPE_IPV4) {
        const std::optional<IpStart> found = strip_link_header(link_type, frame);
        if (!found) return false;
        start = *found;
    }
    auto ip = frame.subspan(start.offset);
    std::span<const uint8_t> t;
    const bool ip_ok = start.version == IpVersion::V4 ? strip_ipv4(ip, seg, t) : strip_ipv6(ip, seg, t);
    if (!ip_ok || t.size() < 20) return false;
    size_t header_length = (size_t{t[12]} >> 4) * 4;
    if (header_length < 20 || header_length > t.size()) return false;
    seg.payload = {t.data() + header_length, t.size() - header_length};
    seg.seq = be32(t.data() + 4);
    seg.src_port = be16(t.data());
    seg.dst_port = be16(t.data() + 2);
    seg.flags = t[13];
    return true;
}

std::optional<TcpSegment> parse_tcp_segment(int32_t link_type, std::span<const uint8_t> frame) {
    TcpSegment seg;
    if (!parse_tcp_segment(link_type, frame, seg)) return std::nullopt;
    return seg;
}

}  // namespace capture
