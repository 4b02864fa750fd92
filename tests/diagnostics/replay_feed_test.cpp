#include <gtest/gtest.h>

#include <vector>

#include "capture/packet.h"
#include "diagnostics/replay_feed.h"
#include "tools/capture_writer.h"
#include "tools/game_frame.h"
#include "tools/recording_sink.h"

namespace {

using testtools::Bytes;

// An Ethernet frame carrying one game frame from `src_port` to `dst_port`.
Bytes game_packet(uint16_t src_port, uint16_t dst_port, uint32_t seq, uint16_t message_id) {
    const uint8_t body[] = {1, 2, 3};
    testtools::TcpFields tcp;
    tcp.src_port = src_port;
    tcp.dst_port = dst_port;
    tcp.seq = seq;
    tcp.payload = testtools::game_frame(message_id, body);
    return testtools::ethernet_frame(testtools::ETHERTYPE_IPV4,
                                     testtools::ipv4_packet({}, testtools::tcp_segment(tcp)));
}

TEST(ReplayFeed, PortFilterKeepsEitherDirection) {
    struct Case {
        uint16_t filter;
        std::vector<uint16_t> ids;
    };
    const Case cases[] = {{0, {1, 2, 3}}, {7777, {1, 2}}, {40000, {1}}, {41000, {2}}, {443, {}}};
    for (const Case& c : cases) {
        testtools::RecordingSink sink;
        selftest::ReplayFeed feed(capture::LINKTYPE_ETHERNET, c.filter, sink);
        feed.on_packet(1000, game_packet(40000, 7777, 100, 1));
        feed.on_packet(1001, game_packet(7777, 41000, 100, 2));
        feed.on_packet(1002, game_packet(5000, 6000, 100, 3));
        EXPECT_EQ(sink.ids(), c.ids) << "filter " << c.filter;
        EXPECT_EQ(feed.flows().stats().segments, c.ids.size());
    }
}

TEST(ReplayFeed, FramesThatAreNotTcpAreSkippedUncounted) {
    testtools::RecordingSink sink;
    selftest::ReplayFeed feed(capture::LINKTYPE_ETHERNET, 0, sink);
    feed.on_packet(5, testtools::ethernet_frame(testtools::ETHERTYPE_ARP, testtools::arp_request()));
    feed.on_packet(6, Bytes{1, 2, 3});
    EXPECT_EQ(feed.flows().stats().segments, 0u);
    EXPECT_EQ(feed.now(), 6u);
}

TEST(ReplayFeed, CaptureTimeDrivesIdleExpiry) {
    // Flow A is last seen at 1 s; flow B speaks 301 s later in capture time,
    // which forgets A however fast the file is read.
    testtools::RecordingSink sink;
    selftest::ReplayFeed feed(capture::LINKTYPE_ETHERNET, 0, sink);
    feed.on_packet(1000, game_packet(40000, 7777, 100, 1));
    feed.on_packet(2000, game_packet(40001, 7777, 100, 2));
    EXPECT_EQ(feed.flows().stats().flows, 2u);
    feed.on_packet(302000, game_packet(40001, 7777, 113, 3));
    auto stats = feed.flows().stats();
    EXPECT_EQ(stats.flows, 1u);
    EXPECT_EQ(stats.counters.frames, 3u);  // the forgotten flow's frame stays in the totals
}

TEST(ReplayFeed, ClockNeverGoesBackwards) {
    testtools::RecordingSink sink;
    selftest::ReplayFeed feed(capture::LINKTYPE_ETHERNET, 0, sink);
    EXPECT_EQ(feed.now(), 0u);
    feed.on_packet(500000, game_packet(40000, 7777, 100, 1));
    feed.on_packet(1000, game_packet(40001, 7777, 100, 2));
    EXPECT_EQ(feed.now(), 500000u);
    // Flow B's first segment counts as seen at 500 s, so it is not idle at
    // 600 s and keeps its flow number.
    feed.on_packet(600000, game_packet(40001, 7777, 113, 3));
    const uint8_t src[4] = {192, 168, 1, 10};
    const uint8_t dst[4] = {10, 0, 0, 1};
    const capture::Flow* b =
        feed.flows().find({40001, 7777, capture::IpAddress::v4(src), capture::IpAddress::v4(dst)});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->id, 2u);
    EXPECT_EQ(feed.flows().stats().flows, 2u);
}

}  // namespace
