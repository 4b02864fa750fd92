#pragma once
// Capture files and frames for tests: a pcap / pcapng writer (any link type,
// a time stamp per packet) and builders for the link, IP and TCP layers.
// Header-only so that any test can include it without a build rule.
//
// Sections: [byte helpers] [TCP] [IPv4] [IPv6] [link layers] [capture files]

#include <array>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace testtools {

using Bytes = std::vector<uint8_t>;

// ---- [byte helpers] --------------------------------------------------------

inline void put_be16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void put_be32(Bytes& b, uint32_t v) {
    put_be16(b, static_cast<uint16_t>(v >> 16));
    put_be16(b, static_cast<uint16_t>(v));
}
inline void put_le16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_le32(Bytes& b, uint32_t v) {
    put_le16(b, static_cast<uint16_t>(v));
    put_le16(b, static_cast<uint16_t>(v >> 16));
}
inline void set_be16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void append(Bytes& b, std::span<const uint8_t> tail) { b.insert(b.end(), tail.begin(), tail.end()); }

inline Bytes concat(std::initializer_list<std::span<const uint8_t>> parts) {
    Bytes out;
    for (auto p : parts) append(out, p);
    return out;
}

// The Internet checksum (ones' complement sum of 16-bit words) of `data`,
// starting from a partial `sum`.
inline uint16_t internet_checksum(std::span<const uint8_t> data, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < data.size(); i += 2) sum += uint32_t{data[i]} << 8 | data[i + 1];
    if (data.size() % 2) sum += uint32_t{data.back()} << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

using Ipv4Addr = std::array<uint8_t, 4>;
using Ipv6Addr = std::array<uint8_t, 16>;

// ---- [TCP] -----------------------------------------------------------------

struct TcpFields {
    uint16_t src_port = 40000;
    uint16_t dst_port = 7777;
    uint32_t seq = 0;
    uint32_t ack = 0;
    uint8_t flags = 0x18;  // PSH, ACK
    uint16_t window = 65535;
    Bytes options;         // padded with zero bytes (end of options) to a multiple of 4
    Bytes payload;
};

// A TCP header and payload with a zero checksum; the IP builders fill it in.
inline Bytes tcp_segment(const TcpFields& f) {
    Bytes options = f.options;
    while (options.size() % 4) options.push_back(0);
    Bytes b;
    put_be16(b, f.src_port);
    put_be16(b, f.dst_port);
    put_be32(b, f.seq);
    put_be32(b, f.ack);
    b.push_back(static_cast<uint8_t>((5 + options.size() / 4) << 4));
    b.push_back(f.flags);
    put_be16(b, f.window);
    put_be16(b, 0);  // checksum
    put_be16(b, 0);  // urgent pointer
    append(b, options);
    append(b, f.payload);
    return b;
}

inline constexpr uint8_t PROTO_TCP = 6;
inline constexpr uint8_t PROTO_UDP = 17;

// Fills in the TCP checksum of `tcp` under the pseudo header whose partial sum is given.
inline void fill_tcp_checksum(Bytes& tcp, uint32_t pseudo_sum) {
    if (tcp.size() < 20) return;
    set_be16(tcp, 16, 0);
    set_be16(tcp, 16, internet_checksum(tcp, pseudo_sum));
}

inline uint32_t sum_words(std::span<const uint8_t> data) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2) sum += uint32_t{data[i]} << 8 | data[i + 1];
    return sum;
}

// ---- [IPv4] ----------------------------------------------------------------

struct Ipv4Fields {
    Ipv4Addr src{192, 168, 1, 10};
    Ipv4Addr dst{10, 0, 0, 1};
    uint8_t protocol = PROTO_TCP;
    uint16_t id = 1;
    uint8_t ttl = 64;
    bool dont_fragment = true;
    bool more_fragments = false;
    uint16_t fragment_offset = 0;  // in 8-byte units
    Bytes options;                 // padded with zero bytes to a multiple of 4
    int total_length = -1;         // -1: header plus payload
};

inline Bytes ipv4_packet(const Ipv4Fields& f, Bytes payload) {
    Bytes options = f.options;
    while (options.size() % 4) options.push_back(0);
    size_t header_length = 20 + options.size();
    size_t total = f.total_length >= 0 ? static_cast<size_t>(f.total_length) : header_length + payload.size();
    if (f.protocol == PROTO_TCP && f.fragment_offset == 0 && !f.more_fragments) {
        Bytes pseudo = {f.src[0], f.src[1], f.src[2], f.src[3], f.dst[0], f.dst[1], f.dst[2], f.dst[3], 0, PROTO_TCP};
        put_be16(pseudo, static_cast<uint16_t>(payload.size()));
        fill_tcp_checksum(payload, sum_words(pseudo));
    }
    Bytes b;
    b.push_back(static_cast<uint8_t>(0x40 | header_length / 4));
    b.push_back(0);  // DSCP, ECN
    put_be16(b, static_cast<uint16_t>(total));
    put_be16(b, f.id);
    put_be16(b, static_cast<uint16_t>((f.dont_fragment ? 0x4000 : 0) | (f.more_fragments ? 0x2000 : 0) |
                                      (f.fragment_offset & 0x1FFF)));
    b.push_back(f.ttl);
    b.push_back(f.protocol);
    put_be16(b, 0);  // header checksum
    append(b, f.src);
    append(b, f.dst);
    append(b, options);
    set_be16(b, 10, internet_checksum(b));
    append(b, payload);
    return b;
}

// ---- [IPv6] ----------------------------------------------------------------

inline constexpr uint8_t IPV6_HOP_BY_HOP = 0;
inline constexpr uint8_t IPV6_ROUTING = 43;
inline constexpr uint8_t IPV6_FRAGMENT = 44;
inline constexpr uint8_t IPV6_DEST_OPTIONS = 60;

// An extension header; `body` follows the next-header byte (and, except for
// the fragment header, the length byte), padded with PadN to a multiple of 8.
struct Ipv6Extension {
    uint8_t type;
    Bytes body;
};

struct Ipv6Fields {
    Ipv6Addr src{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    Ipv6Addr dst{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
    uint8_t next_header = PROTO_TCP;  // of the upper layer, after the extensions
    uint8_t hop_limit = 64;
    std::vector<Ipv6Extension> extensions;
    int payload_length = -1;  // -1: extensions plus payload
};

// A hop-by-hop or destination-options body of PadN only.
inline Bytes ipv6_padding_options(size_t octets) {
    // 6 bytes of options complete the first 8-byte unit.
    size_t pad = octets * 8 - 2;
    Bytes b(pad, 0);
    b[0] = 1;  // PadN
    b[1] = static_cast<uint8_t>(pad - 2);
    return b;
}

// A routing header body of type 0 with no segments left and no addresses.
inline Bytes ipv6_routing_body() { return Bytes{0, 0, 0, 0, 0, 0}; }

inline Bytes ipv6_packet(const Ipv6Fields& f, Bytes payload) {
    Bytes ext;
    for (size_t i = 0; i < f.extensions.size(); ++i) {
        const auto& e = f.extensions[i];
        uint8_t next = i + 1 < f.extensions.size() ? f.extensions[i + 1].type : f.next_header;
        ext.push_back(next);
        if (e.type == IPV6_FRAGMENT) {
            append(ext, e.body);
            continue;
        }
        Bytes body = e.body;
        while ((body.size() + 2) % 8) body.push_back(0);
        ext.push_back(static_cast<uint8_t>((body.size() + 2) / 8 - 1));
        append(ext, body);
    }
    if (f.next_header == PROTO_TCP) {
        Bytes pseudo = concat({f.src, f.dst});
        put_be32(pseudo, static_cast<uint32_t>(payload.size()));
        put_be32(pseudo, PROTO_TCP);
        fill_tcp_checksum(payload, sum_words(pseudo));
    }
    Bytes b;
    put_be32(b, 0x60000000);
    size_t length = f.payload_length >= 0 ? static_cast<size_t>(f.payload_length) : ext.size() + payload.size();
    put_be16(b, static_cast<uint16_t>(length));
    b.push_back(f.extensions.empty() ? f.next_header : f.extensions.front().type);
    b.push_back(f.hop_limit);
    append(b, f.src);
    append(b, f.dst);
    append(b, ext);
    append(b, payload);
    return b;
}

// ---- [link layers] ---------------------------------------------------------

inline constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
inline constexpr uint16_t ETHERTYPE_ARP = 0x0806;
inline constexpr uint16_t ETHERTYPE_VLAN = 0x8100;
inline constexpr uint16_t ETHERTYPE_QINQ = 0x88A8;
inline constexpr uint16_t ETHERTYPE_IPV6 = 0x86DD;

struct VlanTag {
    uint16_t tpid;  // ETHERTYPE_VLAN or ETHERTYPE_QINQ
    uint16_t tci;   // priority, DEI, VLAN id
};

inline Bytes ethernet_frame(uint16_t ethertype, std::span<const uint8_t> payload,
                            std::initializer_list<VlanTag> tags = {}) {
    Bytes b = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};  // dst, src MAC
    for (auto t : tags) {
        put_be16(b, t.tpid);
        put_be16(b, t.tci);
    }
    put_be16(b, ethertype);
    append(b, payload);
    return b;
}

// An ARP request for 10.0.0.1 from 192.168.1.10.
inline Bytes arp_request() {
    Bytes b;
    put_be16(b, 1);       // Ethernet
    put_be16(b, 0x0800);  // IPv4
    b.push_back(6);
    b.push_back(4);
    put_be16(b, 1);  // request
    append(b, Bytes{0x02, 0, 0, 0, 0, 0x01, 192, 168, 1, 10});
    append(b, Bytes{0, 0, 0, 0, 0, 0, 10, 0, 0, 1});
    return b;
}

// Linux cooked capture, version 1: packet type, ARPHRD, address length,
// 8 address bytes, protocol.
inline Bytes sll_frame(uint16_t protocol, std::span<const uint8_t> payload) {
    Bytes b;
    put_be16(b, 0);  // sent to us
    put_be16(b, 1);  // ARPHRD_ETHER
    put_be16(b, 6);
    append(b, Bytes{0x02, 0, 0, 0, 0, 0x01, 0, 0});
    put_be16(b, protocol);
    append(b, payload);
    return b;
}

// Linux cooked capture, version 2: protocol, reserved, interface index,
// ARPHRD, packet type, address length, 8 address bytes.
inline Bytes sll2_frame(uint16_t protocol, std::span<const uint8_t> payload) {
    Bytes b;
    put_be16(b, protocol);
    put_be16(b, 0);
    put_be32(b, 2);  // interface index
    put_be16(b, 1);  // ARPHRD_ETHER
    b.push_back(0);  // sent to us
    b.push_back(6);
    append(b, Bytes{0x02, 0, 0, 0, 0, 0x01, 0, 0});
    append(b, payload);
    return b;
}

inline constexpr uint32_t BSD_AF_INET = 2;
inline constexpr uint32_t BSD_AF_INET6_FREEBSD = 28;
inline constexpr uint32_t BSD_AF_INET6_DARWIN = 30;

// BSD loopback: the address family in host order (little-endian here).
inline Bytes null_frame(uint32_t family, std::span<const uint8_t> payload) {
    Bytes b;
    put_le32(b, family);
    append(b, payload);
    return b;
}

// OpenBSD loopback: the address family in network order.
inline Bytes loop_frame(uint32_t family, std::span<const uint8_t> payload) {
    Bytes b;
    put_be32(b, family);
    append(b, payload);
    return b;
}

// ---- [capture files] -------------------------------------------------------

enum class CaptureFormat { Pcap, Pcapng };

// Collects packets of one link type and lays them out as a capture file
// (little-endian, microsecond time stamps).
class CaptureWriter {
public:
    CaptureWriter(CaptureFormat format, int32_t link_type, uint32_t snap_length = 262144)
        : format_(format), link_type_(link_type), snap_length_(snap_length) {}

    // `original_length` is the length on the wire; 0 means the frame's own.
    void add(uint64_t timestamp_us, std::span<const uint8_t> frame, uint32_t original_length = 0) {
        packets_.push_back({timestamp_us, Bytes(frame.begin(), frame.end()),
                            original_length ? original_length : static_cast<uint32_t>(frame.size())});
    }

    size_t size() const { return packets_.size(); }

    Bytes bytes() const { return format_ == CaptureFormat::Pcap ? pcap_bytes() : pcapng_bytes(); }

    bool write_file(const std::string& path) const {
        Bytes b = bytes();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return static_cast<bool>(out);
    }

private:
    struct Packet {
        uint64_t timestamp_us;
        Bytes bytes;
        uint32_t original_length;
    };

    Bytes pcap_bytes() const {
        Bytes b;
        put_le32(b, 0xA1B2C3D4);
        put_le16(b, 2);
        put_le16(b, 4);
        put_le32(b, 0);  // time zone
        put_le32(b, 0);  // significant figures
        put_le32(b, snap_length_);
        put_le32(b, static_cast<uint32_t>(link_type_));
        for (const auto& p : packets_) {
            put_le32(b, static_cast<uint32_t>(p.timestamp_us / 1000000));
            put_le32(b, static_cast<uint32_t>(p.timestamp_us % 1000000));
            put_le32(b, static_cast<uint32_t>(p.bytes.size()));
            put_le32(b, p.original_length);
            append(b, p.bytes);
        }
        return b;
    }

    static void put_block(Bytes& out, uint32_t type, const Bytes& body) {
        uint32_t total = static_cast<uint32_t>(12 + (body.size() + 3) / 4 * 4);
        put_le32(out, type);
        put_le32(out, total);
        append(out, body);
        while (out.size() % 4) out.push_back(0);
        put_le32(out, total);
    }

    Bytes pcapng_bytes() const {
        Bytes out;
        Bytes shb;
        put_le32(shb, 0x1A2B3C4D);  // byte-order magic
        put_le16(shb, 1);
        put_le16(shb, 0);
        put_le32(shb, 0xFFFFFFFF);  // section length unknown
        put_le32(shb, 0xFFFFFFFF);
        put_block(out, 0x0A0D0D0A, shb);

        Bytes idb;  // no options: time stamps default to microseconds
        put_le16(idb, static_cast<uint16_t>(link_type_));
        put_le16(idb, 0);
        put_le32(idb, snap_length_);
        put_block(out, 0x00000001, idb);

        for (const auto& p : packets_) {
            Bytes epb;
            put_le32(epb, 0);  // interface
            put_le32(epb, static_cast<uint32_t>(p.timestamp_us >> 32));
            put_le32(epb, static_cast<uint32_t>(p.timestamp_us));
            put_le32(epb, static_cast<uint32_t>(p.bytes.size()));
            put_le32(epb, p.original_length);
            append(epb, p.bytes);
            put_block(out, 0x00000006, epb);
        }
        return out;
    }

    CaptureFormat format_;
    int32_t link_type_;
    uint32_t snap_length_;
    std::vector<Packet> packets_;
};

}  // namespace testtools
