/*
 * Measures the throughput of two CRC32C implementations, table-driven and SSE4.2, on the same 64
 * KiB, and then that of a stream framer that has to check such CRCs. All input comes from one
 * deterministic generator and is built before the timed loops. The framer run encodes its frames
 * once, pushes them in pieces through a single framer into a sink that adds up the delivered
 * sizes, and looks at the error counter only after the last iteration.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "game/crc32c.h"
#include "game/framer.h"

namespace {

// The state always starts at 1 and wraps modulo 2^32, so equal sizes give equal data. The top byte
// is used because the low bits of such a generator repeat after short periods; the first byte is
// 60.
std::vector<uint8_t> pseudo_random(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 1;
    for (auto& b : v) {
        x = x * 1664525 + 1013904223;
        b = uint8_t(x >> 24);
    }
    return v;
}

void BM_Crc32cTable(benchmark::State& state) {
    const auto data = pseudo_random(65536);
    for (auto _ : state) benchmark::DoNotOptimize(protocol::crc32c_table(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Crc32cTable);

void BM_Crc32cSse42(benchmark::State& state) {
    // Must come before the first hashing call: the SSE4.2 instruction would fault on a processor
    // without it.
    if (!protocol::crc32c_sse42_available()) {
        state.SkipWithError("processor has no SSE4.2");
        return;
    }
    const auto data = pseudo_random(65536);
    for (auto _ : state) benchmark::DoNotOptimize(protocol::crc32c_sse42(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Crc32cSse42);

class CountingSink : public protocol::MessageSink {
public:
    void on_message(uint16_t, std::span<const uint8_t> body, uint32_t) override { bytes += body.size(); }
    void on_blob(std::span<const uint8_t> b, uint32_t) override { bytes += b.size(); }
    uint64_t bytes = 0;
};

// CRC frames with 100-byte payloads, pushed in segment-sized pieces.
void BM_FramerCrcFrames(benchmark::State& state) {
    constexpr size_t FRAMES = 1000;
    constexpr size_t SEGMENT = 1460;
    const auto payload = pseudo_random(100);
    const uint32_t crc = protocol::crc32c(payload);
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < FRAMES; ++i) {
        // The length sits in the low 24 bits and the frame type in the top byte; the loop below
        // writes the word low byte first. With the CRC a frame takes 4 + 4 + 100 = 108 bytes.
        const uint32_t word = uint32_t(payload.size()) | uint32_t(protocol::FRAME_CRC) << 24;
        for (int k = 0; k < 4; ++k) stream.push_back(uint8_t(word >> (8 * k)));
        for (int k = 0; k < 4; ++k) stream.push_back(uint8_t(crc >> (8 * k)));
        stream.insert(stream.end(), payload.begin(), payload.end());
    }
    CountingSink sink;
    protocol::StreamFramer framer;
    for (auto _ : state) {
        // The 108000 bytes make 74 pushes, the last of 1420 bytes. The first push ends 56 bytes
        // into the 14th frame, so the framer has to carry partial frames over. The stream ends on
        // a frame boundary, which lets the same framer start the next iteration at a header.
        for (size_t at = 0; at < stream.size(); at += SEGMENT) {
            const size_t n = std::min(SEGMENT, stream.size() - at);
            framer.push({stream.data() + at, n}, 0, sink, 1);
        }
    }
    if (framer.counters().errors != 0) state.SkipWithError("frames were rejected");
    benchmark::DoNotOptimize(sink.bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(FRAMES));
}
BENCHMARK(BM_FramerCrcFrames);

}  // namespace
