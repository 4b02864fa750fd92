// The decoding road of one captured packet: frame parsing, the flow table
// and reassembly, framing with CRC check. In-order Ethernet/IPv4 traffic of
// one connection; every 100-byte payload is one CRC frame.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "capture/flow_table.h"
#include "capture/packet.h"
#include "../tests/tools/capture_writer.h"
#include "../tests/tools/game_frame.h"

namespace {

class CountingSink : public protocol::MessageSink {
public:
    void on_message(uint16_t message_id, std::span<const uint8_t> body, uint32_t) override {
        ids += message_id;
        bytes += body.size();
    }
    void on_blob(std::span<const uint8_t> b, uint32_t) override { bytes += b.size(); }
    uint64_t ids = 0;
    uint64_t bytes = 0;
};

constexpr size_t PAYLOAD = 100;
constexpr size_t SEQ_OFFSET = 14 + 20 + 4;  // Ethernet, IPv4, then the TCP sequence number

void BM_DecodeRoad(benchmark::State& state) {
    // A few distinct packets; each one's sequence number is rewritten before
    // it is parsed, so the connection never repeats itself.
    std::vector<testtools::Bytes> packets;
    for (uint16_t id = 0; id < 16; ++id) {
        std::vector<uint8_t> body(PAYLOAD - 8 - 2, static_cast<uint8_t>(id));
        testtools::TcpFields tcp;
        tcp.payload = testtools::game_frame(id, body);
        packets.push_back(testtools::ethernet_frame(testtools::ETHERTYPE_IPV4,
                                                    testtools::ipv4_packet({}, testtools::tcp_segment(tcp))));
    }

    capture::FlowTable table(0);
    CountingSink sink;
    uint32_t seq = 1;
    uint64_t count = 0;
    for (auto _ : state) {
        auto& frame = packets[count % packets.size()];
        frame[SEQ_OFFSET] = static_cast<uint8_t>(seq >> 24);
        frame[SEQ_OFFSET + 1] = static_cast<uint8_t>(seq >> 16);
        frame[SEQ_OFFSET + 2] = static_cast<uint8_t>(seq >> 8);
        frame[SEQ_OFFSET + 3] = static_cast<uint8_t>(seq);
        auto seg = capture::parse_tcp_segment(capture::LINKTYPE_ETHERNET, frame);
        if (seg) table.on_segment(*seg, 1000 + count / 1000, sink);
        seq += PAYLOAD;
        ++count;
    }
    benchmark::DoNotOptimize(sink.ids);
    auto stats = table.stats();
    if (stats.counters.frames != count || stats.counters.errors != 0)
        state.SkipWithError("not every payload was delivered as one frame");
    state.SetItemsProcessed(static_cast<int64_t>(count));
    state.SetBytesProcessed(static_cast<int64_t>(count * PAYLOAD));
}
BENCHMARK(BM_DecodeRoad);

}  // namespace
