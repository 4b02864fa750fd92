// A whole synthetic capture file, read back packet by packet and fed through
// the flow table into a real Player with the built-in mapping.

#include <gtest/gtest.h>

#include "capture/flow_table.h"
#include "capture/packet.h"
#include "game/player_harness.h"
#include "tools/capture_writer.h"
#include "tools/game_frame.h"

namespace {

using namespace player_test;

struct CapturedPacket {
    uint64_t timestamp_us;
    std::span<const uint8_t> frame;
};

uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// The records of a little-endian classic pcap file.
std::vector<CapturedPacket> read_pcap(std::span<const uint8_t> file) {
    std::vector<CapturedPacket> packets;
    EXPECT_GE(file.size(), 24u);
    EXPECT_EQ(le32(file, 0), 0xA1B2C3D4u);
    size_t pos = 24;
    while (pos + 16 <= file.size()) {
        const uint64_t ts = uint64_t{le32(file, pos)} * 1000000 + le32(file, pos + 4);
        const uint32_t length = le32(file, pos + 8);
        pos += 16;
        if (pos + length > file.size()) {
            ADD_FAILURE() << "record cut short";
            break;
        }
        packets.push_back({ts, file.subspan(pos, length)});
        pos += length;
    }
    return packets;
}

struct Connection {
    testtools::Ipv4Addr server;
    testtools::Ipv4Addr client;
    uint16_t server_port;
    uint16_t client_port;
};

Bytes tcp_frame(const Connection& c, uint32_t seq, std::span<const uint8_t> payload) {
    testtools::TcpFields tcp;
    tcp.src_port = c.server_port;
    tcp.dst_port = c.client_port;
    tcp.seq = seq;
    tcp.payload.assign(payload.begin(), payload.end());
    testtools::Ipv4Fields ip;
    ip.src = c.server;
    ip.dst = c.client;
    return testtools::ethernet_frame(testtools::ETHERTYPE_IPV4, testtools::ipv4_packet(ip, testtools::tcp_segment(tcp)));
}

TEST(PlayerCapture, CaptureFileThroughFlowTableIntoPlayer) {
    using protocol::MSG_NOTE;
    const Bytes down = testtools::game_frame(MSG_NOTE, note_body(4242, {-11419}, {}));
    const Bytes up = testtools::game_frame(MSG_NOTE, note_body(4242, {}, {-11419}));
    const Bytes scene = testtools::game_frame(
        protocol::MSG_SCENE, scene_body({0x10, 0x20}, marked(MSG_NOTE, note_body(5151, {28571}, {})), {}));
    const Bytes own = testtools::game_frame(protocol::MSG_OWN_NOTE, own_note_body(7));

    const Connection a{{10, 0, 0, 2}, {10, 0, 0, 1}, 9000, 50000};
    const Connection b{{10, 0, 0, 3}, {10, 0, 0, 1}, 9001, 50001};
    testtools::CaptureWriter writer(testtools::CaptureFormat::Pcap, capture::LINKTYPE_ETHERNET);
    const uint64_t base_us = 1'700'000'000'000'000ULL;
    auto at = [&](uint64_t ms) { return base_us + ms * 1000; };
    const size_t half = scene.size() / 2;
    writer.add(at(0), tcp_frame(a, 1000, down));
    writer.add(at(50), tcp_frame(b, 777, down));  // the same message on another connection
    // The scene arrives in two pieces, the second one first.
    writer.add(at(100), tcp_frame(a, 1000 + static_cast<uint32_t>(down.size() + half),
                                  std::span(scene).subspan(half)));
    writer.add(at(120), tcp_frame(a, 1000 + static_cast<uint32_t>(down.size()), std::span(scene).first(half)));
    writer.add(at(200), testtools::ethernet_frame(testtools::ETHERTYPE_ARP, testtools::arp_request()));
    writer.add(at(300), tcp_frame(a, 1000 + static_cast<uint32_t>(down.size() + scene.size()),
                                  testtools::concat({up, own})));
    const Bytes file = writer.bytes();

    Harness h(true, player::Mapping::default_text());
    protocol::PlayerSink sink(h.p);
    const uint64_t start_ms = base_us / 1000;
    capture::FlowTable table(start_ms);
    for (const CapturedPacket& packet : read_pcap(file)) {
        const uint64_t now = packet.timestamp_us / 1000;  // the capture's own time, not the wall clock
        h.now = now;
        auto segment = capture::parse_tcp_segment(capture::LINKTYPE_ETHERNET, packet.frame);
        if (segment) table.on_segment(*segment, now, sink);
    }

    EXPECT_EQ(drain(*h.log), (std::vector<std::string>{"On piano p4242 k-11419 n48", "On piano p5151 k28571 n49",
                                                       "Off piano p4242 k-11419 n48",
                                                       "Info - p0 k0 n- \"Detected our own ID: 7\""}));
    EXPECT_EQ(h.out->calls(), (std::vector<std::string>{"on piano 48 p4242 v1.0 hold0 send0.0",
                                                        "on piano 49 p5151 v1.0 hold0 send0.0", "off piano 48 p4242"}));
    const auto& c = h.p->counters();
    EXPECT_EQ(c.events.load(), 4u);
    EXPECT_EQ(c.notes.load(), 2u);
    EXPECT_EQ(c.skipped.load(), 0u);
    EXPECT_EQ(c.scenes.load(), 1u);
    EXPECT_EQ(h.p->own_id(), 7u);

    const auto stats = table.stats();
    EXPECT_EQ(stats.flows, 2u);
    EXPECT_EQ(stats.counters.frames, 5u);
    EXPECT_EQ(stats.counters.crc, 5u);
    EXPECT_EQ(stats.counters.errors, 0u);

    std::vector<uint32_t> ids;
    for (const auto& row : h.p->rows()) ids.push_back(row.id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{7, 4242, 5151}));
}

}  // namespace
