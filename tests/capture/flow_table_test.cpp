/*
 * Checks how a table of TCP flows creates, restarts, ignores and forgets its entries. Each test
 * drives a FlowTable through Sender objects, which build game frames and keep their own sequence
 * numbers, and a RecordingSink collects the framed messages with their flow ids. The results are
 * then read from the sink, from table.stats() and from find(). Time is passed in as plain
 * millisecond values, so the time-outs are tested without waiting.
 */
#include <gtest/gtest.h>

#include <vector>

#include "capture/flow_table.h"
#include "tools/game_frame.h"
#include "tools/recording_sink.h"

namespace {

using capture::FlowKey;
using capture::FlowTable;
using capture::IpAddress;
using testtools::FrameCrc;
using testtools::RecordingSink;

constexpr uint8_t ACK = capture::TCP_ACK;
constexpr uint8_t SYN = capture::TCP_SYN;

IpAddress v4(uint8_t last) {
    const uint8_t b[4] = {10, 0, 0, last};
    return IpAddress::v4(b);
}

// One direction of one connection, sending whole frames in order.
struct Sender {
    FlowKey key;
    uint32_t seq = 5000;

    // FlowKey takes both ports first and then both addresses, while on_segment pairs each address
    // with its port; keep the two orders apart when editing.
    explicit Sender(uint16_t src_port) : key{src_port, 7777, v4(1), v4(2)} {}

    void send(FlowTable& table, std::span<const uint8_t> bytes, uint64_t now, RecordingSink& sink,
              uint8_t flags = ACK) {
        table.on_segment(key.src_addr, key.src_port, key.dst_addr, key.dst_port, seq, flags, bytes, now, sink);
        // Advancing by the payload size makes the next segment follow without a gap. A segment
        // without payload leaves seq unchanged.
        seq += static_cast<uint32_t>(bytes.size());
    }
    void good(FlowTable& table, uint64_t now, RecordingSink& sink, uint16_t id = 1) {
        const uint8_t body[] = {1, 2, 3};
        send(table, testtools::game_frame(id, body), now, sink);
    }
    // A complete frame with a wrong CRC, of bytes no search can take for a
    // frame start.
    void bad(FlowTable& table, uint64_t now, RecordingSink& sink) {
        std::vector<uint8_t> body(40, 0xFF);
        send(table, testtools::game_frame(1, body, FrameCrc::Bad), now, sink);
    }
};

// A bare SYN has no payload either, so it creates no flow and is not counted. Tests that need a
// SYN to take effect therefore give it at least one byte.
TEST(FlowTable, SegmentsWithoutPayloadChangeNothing) {
    FlowTable table(0);
    RecordingSink sink;
    Sender a(40000);
    a.send(table, {}, 10, sink, ACK);
    a.send(table, {}, 20, sink, SYN);
    auto s = table.stats();
    EXPECT_EQ(s.segments, 0u);
    EXPECT_EQ(s.flows, 0u);
    EXPECT_EQ(table.find(a.key), nullptr);
}

TEST(FlowTable, DirectionsAndPortsAreSeparateFlows) {
    FlowTable table(0);
    RecordingSink sink;
    Sender a(40000), b(40001), back(7777);
    // Swaps both ends of a's key, so this is the opposite direction of the same connection and
    // must still get its own flow id.
    back.key = {7777, 40000, v4(2), v4(1)};
    a.good(table, 1, sink);
    b.good(table, 2, sink);
    back.good(table, 3, sink);
    a.good(table, 4, sink);
    ASSERT_EQ(sink.messages.size(), 4u);
    EXPECT_EQ(sink.messages[0].flow_id, 1u);
    EXPECT_EQ(sink.messages[1].flow_id, 2u);
    EXPECT_EQ(sink.messages[2].flow_id, 3u);
    // The fourth segment goes back to the first flow, which shows that the later flows did not
    // displace it.
    EXPECT_EQ(sink.messages[3].flow_id, 1u);
    auto s = table.stats();
    EXPECT_EQ(s.segments, 4u);
    EXPECT_EQ(s.flows, 3u);
    EXPECT_EQ(s.counters.frames, 4u);
    EXPECT_EQ(s.counters.crc, 4u);
}

// Busy flows are looked up by their ports first; flows that share both ports
// (other hosts, or the two address families) must still be told apart.
TEST(FlowTable, FlowsOnTheSamePortsFromOtherHostsStayApart) {
    FlowTable table(0);
    RecordingSink sink;
    Sender a(40000), b(40000), c(40000);
    b.key.src_addr = v4(3);
    // The last four bytes equal a's IPv4 address, so a comparison that looked only at those bytes
    // would merge c with a.
    const uint8_t v6_bytes[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1};
    c.key.src_addr = IpAddress::v6(v6_bytes);
    // The first round creates the flows; the later rounds have to find them again while the
    // senders alternate on the same ports.
    for (int round = 0; round < 3; ++round) {
        a.good(table, 1, sink, 1);
        b.good(table, 2, sink, 2);
        c.good(table, 3, sink, 3);
    }
    ASSERT_EQ(sink.messages.size(), 9u);
    for (size_t i = 0; i < sink.messages.size(); ++i) {
        // Ids repeat as 1, 2, 3: message 4 gives 4 % 3 + 1 = 2, which is b's second frame.
        // Checking both fields shows that each message was also reported under the right flow.
        EXPECT_EQ(sink.messages[i].id, i % 3 + 1) << i;
        EXPECT_EQ(sink.messages[i].flow_id, i % 3 + 1) << i;
    }
    EXPECT_EQ(table.stats().flows, 3u);
    EXPECT_EQ(table.stats().counters.frames, 9u);
}

TEST(FlowTable, SynStartsAFreshFlowAndKeepsTheOldCounters) {
    FlowTable table(0);
    RecordingSink sink;
    Sender a(40000);
    a.good(table, 1, sink);
    a.good(table, 2, sink);
    ASSERT_EQ(table.find(a.key)->id, 1u);

    // The SYN's own data is not framed, though it is counted as a segment.
    const uint8_t body[] = {9};
    a.send(table, testtools::game_frame(5, body), 3, sink, SYN);
    // The flow is looked up again because the SYN replaced the entry.
    const capture::Flow* flow = table.find(a.key);
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->id, 2u);
    EXPECT_EQ(flow->reassembler.framer().counters().frames, 0u);
    // With no expected sequence number yet, the new flow can start at whatever number its first
    // data carries, which is why the frame at 90000 below is delivered at once and not held behind
    // a gap.
    EXPECT_FALSE(flow->reassembler.next().has_value());
    auto s = table.stats();
    EXPECT_EQ(s.segments, 3u);
    EXPECT_EQ(s.flows, 1u);
    // The current flow has framed nothing, so these two frames come from the replaced flow, whose
    // counters were added to the totals.
    EXPECT_EQ(s.counters.frames, 2u);
    EXPECT_EQ(sink.messages.size(), 2u);

    a.seq = 90000;  // the new connection's own sequence numbers
    a.good(table, 4, sink, 6);
    ASSERT_EQ(sink.messages.size(), 3u);
    EXPECT_EQ(sink.messages[2].flow_id, 2u);
    EXPECT_EQ(table.stats().counters.frames, 3u);
}

TEST(FlowTable, FlowIdsSkipZeroWhenTheyWrap) {
    FlowTable table(0);
    RecordingSink sink;
    // Starts two below the wrap, so a and b take the last two ids and c would get 0 if it were not
    // skipped.
    table.set_next_id(0xFFFFFFFEu);
    Sender a(40000), b(40001), c(40002);
    a.good(table, 1, sink);
    b.good(table, 2, sink);
    c.good(table, 3, sink);
    EXPECT_EQ(table.find(a.key)->id, 0xFFFFFFFEu);
    EXPECT_EQ(table.find(b.key)->id, 0xFFFFFFFFu);
    EXPECT_EQ(table.find(c.key)->id, 1u);
    // The one byte is needed for the SYN to be handled at all; it then takes the next id after c's
    // 1.
    a.send(table, std::vector<uint8_t>{1}, 4, sink, SYN);
    EXPECT_EQ(table.find(a.key)->id, 2u);
}

TEST(FlowTable, SixBadFramesFirstIgnoreTheFlow) {
    FlowTable table(0);
    RecordingSink sink;
    Sender a(40000);
    // Five bad frames are one short of the limit, so the flow must still be followed afterwards.
    for (int i = 0; i < 5; ++i) a.bad(table, 10 + i, sink);
    const capture::Flow* flow = table.find(a.key);
    ASSERT_NE(flow, nullptr);
    EXPECT_FALSE(flow->ignored);

    // An early segment waiting behind a gap is released with the rest.
    const uint8_t early[] = {1, 2, 3, 4};
    // Called directly and not through send, so a.seq does not move and the sixth bad frame still
    // follows on from the fifth.
    table.on_segment(a.key.src_addr, a.key.src_port, a.key.dst_addr, a.key.dst_port, a.seq + 1000, ACK, early,
                     20, sink);
    EXPECT_EQ(flow->reassembler.pending_count(), 1u);

    a.bad(table, 21, sink);
    EXPECT_TRUE(flow->ignored);
    EXPECT_EQ(flow->reassembler.pending_count(), 0u);
    EXPECT_EQ(flow->reassembler.framer().buffered(), 0u);
    EXPECT_FALSE(flow->reassembler.framer().synced());
    uint64_t errors = flow->reassembler.framer().counters().errors;
    // A lower bound, because the test does not fix how many errors a single bad frame adds.
    EXPECT_GE(errors, 6u);

    // Ignored: still counted and kept alive, never framed.
    a.good(table, 30, sink);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(flow->last_seen, 30u);
    auto s = table.stats();
    // Five bad frames, the early segment, the sixth bad frame and the ignored good one make 8.
    EXPECT_EQ(s.segments, 8u);
    EXPECT_EQ(s.counters.errors, errors);

    // A new connection on the key is followed again.
    a.send(table, std::vector<uint8_t>{1}, 40, sink, SYN);
    a.good(table, 41, sink);
    EXPECT_FALSE(table.find(a.key)->ignored);
    EXPECT_EQ(sink.messages.size(), 1u);
}

TEST(FlowTable, OneGoodFrameKeepsTheFlowFollowed) {
    FlowTable table(0);
    RecordingSink sink;
    Sender a(40000);
    a.good(table, 1, sink);
    // Far more than six errors follow, but the flow has already produced a good frame, so the
    // limit for ignoring it no longer applies.
    for (int i = 0; i < 20; ++i) a.bad(table, 2 + i, sink);
    const capture::Flow* flow = table.find(a.key);
    EXPECT_FALSE(flow->ignored);
    EXPECT_GE(flow->reassembler.framer().counters().errors, 6u);
    EXPECT_EQ(flow->reassembler.framer().counters().frames, 1u);
}

TEST(FlowTable, IdleFlowsAreForgottenAtTheNextSweep) {
    struct Case {
        uint64_t later;
        size_t flows_left;
    };
    // The limit is exclusive: a flow idle for exactly 300000 ms is kept, and one more millisecond
    // removes it. The segment from b is what triggers the sweep.
    for (Case c : {Case{300000, 2}, Case{300001, 1}}) {
        SCOPED_TRACE(c.later);
        FlowTable table(0);
        RecordingSink sink;
        Sender a(40000), b(40001);
        a.good(table, 0, sink);
        b.good(table, c.later, sink);
        auto s = table.stats();
        EXPECT_EQ(s.flows, c.flows_left);
        EXPECT_EQ(s.segments, 2u);
        EXPECT_EQ(s.counters.frames, 2u);  // a forgotten flow's counters stay in the totals
        EXPECT_EQ(table.find(a.key) != nullptr, c.flows_left == 2);
    }
}

TEST(FlowTable, SweepsRunAtMostEvery30Seconds) {
    FlowTable table(0);
    RecordingSink sink;
    Sender a(40000), b(40001);
    a.good(table, 0, sink);
    b.good(table, 290000, sink);  // sweeps; a has been idle 290000 ms
    // Only 20000 ms have passed since the sweep at 290000, so a stays although it has been idle
    // for 310000 ms.
    b.good(table, 310000, sink);  // a idle for longer than allowed, but no sweep is due
    EXPECT_NE(table.find(a.key), nullptr);
    b.good(table, 319999, sink);
    EXPECT_NE(table.find(a.key), nullptr);
    // Exactly 30000 ms after the last sweep the next one is due, while 319999 was one millisecond
    // too early. Here b has just been seen and survives.
    b.good(table, 320000, sink);
    EXPECT_EQ(table.find(a.key), nullptr);
    EXPECT_NE(table.find(b.key), nullptr);

    // The idle time-out may be changed; expire_idle runs a sweep at once.
    table.set_idle_timeout(1000);
    // The last segment from b came at 320000, so it has been idle for 1001 ms, just over the new
    // limit. The sweep runs although the previous one was only 1001 ms ago.
    table.expire_idle(321001);
    EXPECT_EQ(table.stats().flows, 0u);
    // One frame from a and four from b, all kept after both flows are gone.
    EXPECT_EQ(table.stats().counters.frames, 5u);
}

TEST(FlowTable, AForgottenFlowComesBackWithANewId) {
    FlowTable table(0);
    RecordingSink sink;
    Sender a(40000);
    a.good(table, 0, sink);
    // Idle for 300001 ms, one more than the default limit, so the flow is dropped without any new
    // segment arriving.
    table.expire_idle(300001);
    a.good(table, 300002, sink, 2);
    ASSERT_EQ(sink.messages.size(), 2u);
    // The sender continues with its old sequence numbers and no SYN, yet the data is framed at
    // once under a fresh id.
    EXPECT_EQ(sink.messages[1].flow_id, 2u);
}

}  // namespace
