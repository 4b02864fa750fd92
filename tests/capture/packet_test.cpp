// Frame parsing checked field by field against tshark's reading of the same
// frames, written as capture files of every understood link type.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "capture/packet.h"
#include "tools/test_support.h"
#include "tools/capture_writer.h"

namespace {

using namespace testtools;
using capture::parse_tcp_segment;

enum class Want { Segment, Nothing };

struct FrameCase {
    std::string name;
    Want want;
    Bytes frame;
    uint32_t original_length = 0;  // 0: the frame was captured whole
};

struct LinkCase {
    std::string name;
    int32_t link_type;
    CaptureFormat format;
    std::vector<FrameCase> frames;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

// Every frame of a file gets its own ports, sequence number and payload so
// that a mix-up between frames shows.
struct FrameMaker {
    uint32_t index = 0;

    TcpFields tcp(size_t payload_size = 24) {
        ++index;
        TcpFields t;
        t.src_port = static_cast<uint16_t>(40000 + index);
        t.dst_port = static_cast<uint16_t>(7000 + index);
        t.seq = 0x9E000000u + index * 0x01010101u;  // above 2^31
        t.ack = 1;
        for (size_t i = 0; i < payload_size; ++i) t.payload.push_back(static_cast<uint8_t>(index * 16 + i));
        return t;
    }
    Bytes v4(Ipv4Fields ip = {}) { return ipv4_packet(ip, tcp_segment(tcp())); }
    Bytes v6(Ipv6Fields ip = {}) { return ipv6_packet(ip, tcp_segment(tcp())); }
};

FrameCase cut(std::string name, Want want, Bytes frame, size_t keep) {
    auto original = static_cast<uint32_t>(frame.size());
    frame.resize(keep);
    return {std::move(name), want, std::move(frame), original};
}

std::vector<LinkCase> ethernet_cases() {
    FrameMaker m;
    auto eth4 = [](const Bytes& ip) { return ethernet_frame(ETHERTYPE_IPV4, ip); };
    auto eth6 = [](const Bytes& ip) { return ethernet_frame(ETHERTYPE_IPV6, ip); };

    Ipv4Fields with_options;
    with_options.options = {1, 1, 1, 0};  // NOP NOP NOP EOL: header length 24

    TcpFields tcp_options = m.tcp();
    tcp_options.options = {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2};  // timestamps: data offset 8
    TcpFields pure_ack = m.tcp(0);
    pure_ack.flags = 0x10;
    TcpFields syn = m.tcp(0);
    syn.flags = 0x02;

    Bytes padded = eth4(ipv4_packet({}, tcp_segment(m.tcp(2))));
    padded.resize(60, 0xEE);  // minimum Ethernet frame: trailer beyond the IP total length

    Ipv4Fields total_beyond;
    total_beyond.total_length = 20 + 20 + 24 + 100;

    Ipv4Fields later_fragment;
    later_fragment.dont_fragment = false;
    later_fragment.fragment_offset = 185;
    Ipv4Fields first_fragment;
    first_fragment.dont_fragment = false;
    first_fragment.more_fragments = true;
    Ipv4Fields udp;
    udp.protocol = PROTO_UDP;

    Ipv6Fields hop_by_hop;
    hop_by_hop.extensions = {{IPV6_HOP_BY_HOP, ipv6_padding_options(1)}};
    Ipv6Fields three_extensions;
    three_extensions.extensions = {{IPV6_HOP_BY_HOP, ipv6_padding_options(2)},
                                   {IPV6_ROUTING, ipv6_routing_body()},
                                   {IPV6_DEST_OPTIONS, ipv6_padding_options(1)}};
    Ipv6Fields fragment;  // first of several fragments
    fragment.extensions = {{IPV6_FRAGMENT, Bytes{0, 0x00, 0x01, 0, 0, 0, 9}}};
    Ipv6Fields long_extension;
    long_extension.extensions = {{IPV6_HOP_BY_HOP, ipv6_padding_options(3)}};
    Ipv6Fields udp6;
    udp6.next_header = PROTO_UDP;

    Bytes v4 = m.v4();
    std::vector<FrameCase> frames = {
        {"IPv4", Want::Segment, eth4(v4)},
        {"IPv6", Want::Segment, eth6(m.v6())},
        {"802.1Q", Want::Segment, ethernet_frame(ETHERTYPE_IPV4, m.v4(), {{ETHERTYPE_VLAN, 5}})},
        {"802.1ad + 802.1Q", Want::Segment,
         ethernet_frame(ETHERTYPE_IPV4, m.v4(), {{ETHERTYPE_QINQ, 100}, {ETHERTYPE_VLAN, 200}})},
        {"802.1ad + 802.1Q, IPv6", Want::Segment,
         ethernet_frame(ETHERTYPE_IPV6, m.v6(), {{ETHERTYPE_QINQ, 100}, {ETHERTYPE_VLAN, 200}})},
        {"ARP", Want::Nothing, ethernet_frame(ETHERTYPE_ARP, arp_request())},
        cut("tag without the next EtherType", Want::Nothing,
            ethernet_frame(ETHERTYPE_IPV4, m.v4(), {{ETHERTYPE_VLAN, 5}}), 16),
        {"IPv4 options", Want::Segment, eth4(m.v4(with_options))},
        {"TCP options", Want::Segment, eth4(ipv4_packet({}, tcp_segment(tcp_options)))},
        {"pure ACK", Want::Segment, eth4(ipv4_packet({}, tcp_segment(pure_ack)))},
        {"bare SYN", Want::Segment, eth4(ipv4_packet({}, tcp_segment(syn)))},
        {"Ethernet trailer", Want::Segment, padded},
        cut("total length beyond the capture", Want::Segment, eth4(m.v4()), 14 + 20 + 20 + 7),
        {"total length beyond the frame", Want::Segment, eth4(m.v4(total_beyond))},
        {"later fragment", Want::Nothing, eth4(m.v4(later_fragment))},
        {"first fragment", Want::Segment, eth4(m.v4(first_fragment))},
        {"UDP", Want::Nothing, eth4(m.v4(udp))},
        cut("IPv4 header cut", Want::Nothing, eth4(m.v4()), 14 + 16),
        cut("TCP header cut", Want::Nothing, eth4(m.v4()), 14 + 20 + 16),
        cut("TCP options cut", Want::Nothing, eth4(ipv4_packet({}, tcp_segment(tcp_options))), 14 + 20 + 24),
        {"IPv6 hop-by-hop", Want::Segment, eth6(m.v6(hop_by_hop))},
        {"IPv6 hop-by-hop, routing, destination options", Want::Segment, eth6(m.v6(three_extensions))},
        {"IPv6 fragment header", Want::Nothing, eth6(m.v6(fragment))},
        cut("IPv6 payload length beyond the capture", Want::Segment, eth6(m.v6()), 14 + 40 + 20 + 5),
        cut("IPv6 extension cut", Want::Nothing, eth6(m.v6(long_extension)), 14 + 40 + 8),
        {"IPv6 UDP", Want::Nothing, eth6(m.v6(udp6))},
        cut("shorter than the Ethernet header", Want::Nothing, eth4(m.v4()), 13),
    };
    return {{"Ethernet", capture::LINKTYPE_ETHERNET, CaptureFormat::Pcapng, std::move(frames)}};
}

std::vector<LinkCase> link_cases() {
    auto cases = ethernet_cases();
    FrameMaker m;
    Ipv6Fields hop_by_hop;
    hop_by_hop.extensions = {{IPV6_HOP_BY_HOP, ipv6_padding_options(1)}};
    Bytes version5 = m.v4();
    version5[0] = 0x55;

    cases.push_back({"NULL", capture::LINKTYPE_NULL, CaptureFormat::Pcap,
                     {{"family 2", Want::Segment, null_frame(2, m.v4())},
                      {"family 24", Want::Segment, null_frame(24, m.v6())},
                      {"family 28", Want::Segment, null_frame(28, m.v6())},
                      {"family 30", Want::Segment, null_frame(30, m.v6())},
                      {"family 7", Want::Nothing, null_frame(7, m.v4())},
                      cut("cut in the family", Want::Nothing, null_frame(2, m.v4()), 3)}});
    cases.push_back({"LOOP", capture::LINKTYPE_LOOP, CaptureFormat::Pcapng,
                     {{"00 00 00 02", Want::Segment, loop_frame(2, m.v4())},
                      {"family 28", Want::Segment, loop_frame(28, m.v6())},
                      {"family little-endian", Want::Nothing, null_frame(2, m.v4())}}});
    cases.push_back({"raw 12", capture::LINKTYPE_RAW_12, CaptureFormat::Pcap,
                     {{"IPv4", Want::Segment, m.v4()},
                      {"IPv6", Want::Segment, m.v6()},
                      {"version 5", Want::Nothing, version5}}});
    cases.push_back({"raw 101", capture::LINKTYPE_RAW, CaptureFormat::Pcapng,
                     {{"IPv4", Want::Segment, m.v4()},
                      {"IPv6 hop-by-hop", Want::Segment, m.v6(hop_by_hop)},
                      {"empty", Want::Nothing, Bytes{}}}});
    cases.push_back({"IPv4 228", capture::LINKTYPE_IPV4, CaptureFormat::Pcap,
                     {{"IPv4", Want::Segment, m.v4()}}});
    cases.push_back({"IPv6 229", capture::LINKTYPE_IPV6, CaptureFormat::Pcapng,
                     {{"IPv6", Want::Segment, m.v6()}, {"IPv6 hop-by-hop", Want::Segment, m.v6(hop_by_hop)}}});
    cases.push_back({"SLL", capture::LINKTYPE_LINUX_SLL, CaptureFormat::Pcap,
                     {{"IPv4", Want::Segment, sll_frame(ETHERTYPE_IPV4, m.v4())},
                      {"IPv6", Want::Segment, sll_frame(ETHERTYPE_IPV6, m.v6())},
                      {"ARP", Want::Nothing, sll_frame(ETHERTYPE_ARP, arp_request())},
                      cut("header cut", Want::Nothing, sll_frame(ETHERTYPE_IPV4, m.v4()), 15)}});
    cases.push_back({"SLL2", capture::LINKTYPE_LINUX_SLL2, CaptureFormat::Pcapng,
                     {{"IPv4", Want::Segment, sll2_frame(ETHERTYPE_IPV4, m.v4())},
                      {"IPv6", Want::Segment, sll2_frame(ETHERTYPE_IPV6, m.v6())},
                      cut("header cut", Want::Nothing, sll2_frame(ETHERTYPE_IPV4, m.v4()), 19)}});
    return cases;
}

// ---- tshark's reading -------------------------------------------------------

struct TsharkFields {
    std::string src, dst, src_port, dst_port, seq, flags, len, payload;

    // tshark shows the fields of cut TCP headers too; a segment is whole when
    // its payload is there or it has none. (A first fragment has no tcp.len.)
    bool whole_segment() const { return !seq.empty() && (!payload.empty() || len == "0"); }
};

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else if (c != '\n' && c != '\r')
            out.back() += c;
    }
    return out;
}

bool tshark_present() { return std::system("tshark -v >/dev/null 2>&1") == 0; }

std::map<int, TsharkFields> read_with_tshark(const std::string& path) {
    std::string command = "tshark -n -r '" + path +
                          "' -o ip.defragment:FALSE -o tcp.relative_sequence_numbers:FALSE"
                          " -T fields -E occurrence=f -e frame.number -e ip.src -e ipv6.src -e ip.dst"
                          " -e ipv6.dst -e tcp.srcport -e tcp.dstport -e tcp.seq_raw -e tcp.flags"
                          " -e tcp.len -e tcp.payload 2>/dev/null";
    std::map<int, TsharkFields> rows;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return rows;
    std::string line;
    char chunk[4096];
    while (fgets(chunk, sizeof chunk, pipe)) {
        line += chunk;
        if (line.empty() || line.back() != '\n') continue;
        auto f = split_tabs(line);
        line.clear();
        if (f.size() != 11) continue;
        rows[std::stoi(f[0])] = {f[1] + f[2], f[3] + f[4], f[5], f[6], f[7], f[8], f[9], f[10]};
    }
    pclose(pipe);
    return rows;
}

// tshark's text form of an address, parsed back into its bytes.
std::optional<Bytes> parse_address(const std::string& text) {
    Bytes out;
    if (text.find(':') == std::string::npos) {
        std::istringstream in(text);
        for (int i = 0; i < 4; ++i) {
            int v = -1;
            char dot = '.';
            if (i) in >> dot;
            in >> v;
            if (!in || dot != '.' || v < 0 || v > 255) return std::nullopt;
            out.push_back(static_cast<uint8_t>(v));
        }
        return out;
    }
    auto groups = [](const std::string& part) {
        std::vector<uint16_t> g;
        std::istringstream in(part);
        std::string item;
        while (std::getline(in, item, ':')) g.push_back(static_cast<uint16_t>(std::stoul(item, nullptr, 16)));
        return g;
    };
    size_t gap = text.find("::");
    auto head = groups(text.substr(0, gap));
    std::vector<uint16_t> tail;
    if (gap != std::string::npos) tail = groups(text.substr(gap + 2));
    if (head.size() + tail.size() > 8) return std::nullopt;
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
    for (uint16_t v : head) put_be16(out, v);
    return out;
}

std::string hex(std::span<const uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("zelvin-packets-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// ---- the comparison --------------------------------------------------------

class ParseAgainstTshark : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ParseAgainstTshark, AgreesFieldByField) {
    ZV_SKIP_ON_WINDOWS("tshark is the reference parser");
    const LinkCase& lc = GetParam();
    ASSERT_TRUE(tshark_present()) << "tshark not found: install the tshark package (scripts/install-deps.sh)";

    TempFolder folder;
    CaptureWriter writer(lc.format, lc.link_type);
    uint64_t time_us = 1700000000000000;
    for (const auto& fc : lc.frames) writer.add(time_us += 1000, fc.frame, fc.original_length);
    std::string path = folder.file(lc.format == CaptureFormat::Pcap ? "frames.pcap" : "frames.pcapng");
    ASSERT_TRUE(writer.write_file(path));

    auto rows = read_with_tshark(path);
    ASSERT_EQ(rows.size(), lc.frames.size()) << "tshark read " << path;

    for (size_t i = 0; i < lc.frames.size(); ++i) {
        const FrameCase& fc = lc.frames[i];
        SCOPED_TRACE(lc.name + ": " + fc.name);
        const TsharkFields& ts = rows.at(static_cast<int>(i + 1));
        auto seg = parse_tcp_segment(lc.link_type, fc.frame);

        if (fc.want == Want::Nothing) {
            EXPECT_FALSE(seg.has_value());
            EXPECT_FALSE(ts.whole_segment()) << "tshark sees TCP, seq " << ts.seq;
            continue;
        }
        ASSERT_TRUE(ts.whole_segment()) << "tshark sees no whole TCP segment";
        ASSERT_TRUE(seg.has_value());
        auto src = parse_address(ts.src);
        auto dst = parse_address(ts.dst);
        ASSERT_TRUE(src && dst) << ts.src << " " << ts.dst;
        EXPECT_EQ(Bytes(seg->src_addr.bytes().begin(), seg->src_addr.bytes().end()), *src);
        EXPECT_EQ(Bytes(seg->dst_addr.bytes().begin(), seg->dst_addr.bytes().end()), *dst);
        EXPECT_EQ(std::to_string(seg->src_port), ts.src_port);
        EXPECT_EQ(std::to_string(seg->dst_port), ts.dst_port);
        EXPECT_EQ(std::to_string(seg->seq), ts.seq);
        EXPECT_EQ(seg->flags, std::stoul(ts.flags, nullptr, 16) & 0xFF);
        std::string payload = ts.payload;
        std::erase(payload, ':');
        EXPECT_EQ(hex(seg->payload), payload);
        EXPECT_GE(seg->payload.data(), fc.frame.data());
        EXPECT_LE(seg->payload.data() + seg->payload.size(), fc.frame.data() + fc.frame.size());
    }
}

INSTANTIATE_TEST_SUITE_P(LinkTypes, ParseAgainstTshark, ::testing::ValuesIn(link_cases()),
                         [](const auto& param_info) {
                             std::string name;
                             for (char c : param_info.param.name)
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

TEST(ParseTcpSegment, UnknownLinkTypeYieldsNothing) {
    Bytes frame = FrameMaker{}.v4();
    ASSERT_TRUE(parse_tcp_segment(capture::LINKTYPE_RAW, frame));
    for (int32_t link_type : {2, 105, 127, 147, -1}) EXPECT_FALSE(parse_tcp_segment(link_type, frame)) << link_type;
}

TEST(ParseTcpSegment, AddressesKeepTheirFamily) {
    FrameMaker m;
    auto v4 = parse_tcp_segment(capture::LINKTYPE_RAW, m.v4());
    auto v6 = parse_tcp_segment(capture::LINKTYPE_RAW, m.v6());
    ASSERT_TRUE(v4 && v6);
    EXPECT_TRUE(v4->src_addr.is_v4());
    EXPECT_EQ(v4->src_addr.bytes().size(), 4u);
    EXPECT_TRUE(v6->dst_addr.is_v6());
    EXPECT_EQ(v6->dst_addr.bytes().size(), 16u);
    // ::ffff:0:0/96 is an IPv6 address, never equal to the IPv4 one it embeds.
    Ipv6Fields mapped;
    mapped.src = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1, 10};
    auto m6 = parse_tcp_segment(capture::LINKTYPE_RAW, m.v6(mapped));
    ASSERT_TRUE(m6);
    EXPECT_NE(m6->src_addr, v4->src_addr);
}

}  // namespace
