// Offline replay of a large capture against a bare read of the same file
// through the capture library: the replay should cost at most twice the
// reading. The capture, one million game segments on a few connections, is
// written to a temporary file once per run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "game/crc32c.h"
#include "game/mapping.h"
#include "capture/npcap.h"
#include "diagnostics/offline_replay.h"
#include "diagnostics/selftest_builders.h"
#include "diagnostics/selftest_frame.h"
#include "../tests/tools/capture_writer.h"

namespace {

// For profiling, ZELVIN_BENCH_SEGMENTS sets another count and
// ZELVIN_BENCH_KEEP_DIR keeps the captures in that folder.
const size_t SEGMENTS = [] {
    const char* text = std::getenv("ZELVIN_BENCH_SEGMENTS");
    const long long n = text ? std::atoll(text) : 0;
    return n > 0 ? static_cast<size_t>(n) : size_t{1000000};
}();
constexpr size_t CONNECTIONS = 8;

// A CRC frame of a message that is no note: the bulk of the game's traffic.
std::vector<uint8_t> other_frame() {
    std::vector<uint8_t> message(62, 0x5A);
    message[0] = 0x01;
    message[1] = 0x10;
    std::vector<uint8_t> frame;
    testtools::put_le32(frame, static_cast<uint32_t>(message.size()) | 0x02u << 24);
    testtools::put_le32(frame, protocol::crc32c(message));
    testtools::append(frame, message);
    return frame;
}

// Twelve piano keys that the built-in mapping plays, so that the replay takes
// the path of real notes (events, held keys) rather than that of unknown keys.
std::vector<int32_t> mapped_piano_keys() {
    const player::Mapping mapping = player::Mapping::parse(player::Mapping::default_text());
    std::vector<int32_t> keys;
    if (const player::Mapping::Instrument* piano = mapping.instrument(1); piano != nullptr && piano->keys) {
        for (const auto& entry : *piano->keys) keys.push_back(entry.first);
    }
    std::sort(keys.begin(), keys.end());
    if (keys.size() > 12) keys.resize(12);
    return keys;
}

// The capture file for a share of note messages (one in `note_every`
// segments); the other segments carry a 60-byte message of another kind.
class BenchCapture {
public:
    explicit BenchCapture(size_t note_every) {
        const char* keep_dir = std::getenv("ZELVIN_BENCH_KEEP_DIR");
        keep_ = keep_dir != nullptr && *keep_dir != 0;
        path_ = keep_ ? std::filesystem::path(keep_dir) / ("zelvin_offline_bench_" + std::to_string(note_every) + ".pcap")
                      : std::filesystem::temp_directory_path() /
                            ("zelvin_offline_bench_" + std::to_string(note_every) + "_" +
                             std::to_string(std::random_device{}()) + ".pcap");
        testtools::CaptureWriter writer(testtools::CaptureFormat::Pcap, 1);
        std::vector<uint32_t> seq(CONNECTIONS, 1000);
        const std::vector<uint8_t> other = other_frame();
        const std::vector<int32_t> keys = mapped_piano_keys();
        if (keys.empty()) return;
        uint64_t time_us = 1700000000000000ull;
        for (size_t i = 0; i < SEGMENTS; ++i) {
            const size_t c = i % CONNECTIONS;
            testtools::TcpFields tcp;
            tcp.src_port = static_cast<uint16_t>(40000 + c);
            tcp.dst_port = 7777;
            tcp.seq = seq[c];
            if (note_every != 0 && i % note_every == 0) {
                // Alternating presses and releases of a few keys.
                const int32_t key = keys[(i / note_every / 2) % keys.size()];
                const bool press = (i / note_every) % 2 == 0;
                tcp.payload = selftest::build_test_frame(press ? selftest::build_test_note_body(key, std::nullopt)
                                                               : selftest::build_test_note_body(std::nullopt, key));
            } else {
                tcp.payload = other;
            }
            seq[c] += static_cast<uint32_t>(tcp.payload.size());
            writer.add(time_us, testtools::ethernet_frame(testtools::ETHERTYPE_IPV4,
                                                          testtools::ipv4_packet({}, testtools::tcp_segment(tcp))));
            time_us += 1000;  // one segment a millisecond
        }
        ok_ = writer.write_file(path_.string());
    }
    ~BenchCapture() {
        if (keep_) return;
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    BenchCapture(const BenchCapture&) = delete;
    BenchCapture& operator=(const BenchCapture&) = delete;

    bool ok() const { return ok_; }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
    bool ok_ = false;
    bool keep_ = false;
};

const BenchCapture& capture_for(size_t note_every) {
    static std::map<size_t, BenchCapture> files;
    auto it = files.find(note_every);
    if (it == files.end()) it = files.try_emplace(note_every, note_every).first;
    return it->second;
}

// Runs `read(api, handle)` once per iteration on a freshly opened capture;
// it gives the number of packets it read and a sum of their bytes.
template <class Read>
void read_capture_each_iteration(benchmark::State& state, Read read) {
    const pcap::NpcapApi* api = pcap::npcap();
    const BenchCapture& file = capture_for(static_cast<size_t>(state.range(0)));
    if (api == nullptr || !file.ok()) {
        state.SkipWithError("no capture library or no capture file");
        return;
    }
    uint64_t packets = 0;
    for (auto _ : state) {
        char errbuf[pcap::ERRBUF_SIZE] = {};
        pcap::Handle* h = api->pcap_open_offline(file.path().c_str(), errbuf);
        if (h == nullptr) {
            state.SkipWithError(errbuf);
            return;
        }
        uint64_t bytes = 0;
        packets += read(*api, h, bytes);
        api->pcap_close(h);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(packets));
}

void BM_BarePcapLoop(benchmark::State& state) {
    read_capture_each_iteration(state, [](const pcap::NpcapApi& api, pcap::Handle* h, uint64_t& bytes) {
        pcap::PacketHeader* header = nullptr;
        const uint8_t* data = nullptr;
        uint64_t packets = 0;
        while (api.pcap_next_ex(h, &header, &data) == 1) {
            bytes += header->caplen + data[0];
            ++packets;
        }
        return packets;
    });
}

// The reading thread alone, with a consumer that only touches each frame:
// what the replay costs at least.
void BM_ReadAheadOnly(benchmark::State& state) {
    read_capture_each_iteration(state, [](const pcap::NpcapApi& api, pcap::Handle* h, uint64_t& bytes) {
        selftest::FrameReadAhead ahead(selftest::batches_from_capture(api, h));
        uint64_t packets = 0;
        while (const selftest::FrameBatch* batch = ahead.next()) {
            for (const selftest::FrameBatch::Frame& f : batch->frames()) {
                bytes += f.size + batch->bytes_of(f)[0];
                ++packets;
            }
        }
        return packets;
    });
}

void BM_OfflineReplay(benchmark::State& state) {
    const pcap::NpcapApi* api = pcap::npcap();
    const BenchCapture& file = capture_for(static_cast<size_t>(state.range(0)));
    if (api == nullptr || !file.ok()) {
        state.SkipWithError("no capture library or no capture file");
        return;
    }
    const std::vector<std::string> args = {"Zelvin", "--offline", file.path()};
    std::string last;
    for (auto _ : state) {
        selftest::ReplayOutcome outcome = selftest::replay_offline(args, api);
        if (outcome.exit_code != 0) {
            state.SkipWithError(outcome.output.c_str());
            return;
        }
        last = std::move(outcome.output);
    }
    const std::string expected = "packets=" + std::to_string(SEGMENTS) + " ";
    if (last.find(expected) == std::string::npos) state.SkipWithError("not every segment was replayed");
    if (last.find(" errors=0 ") == std::string::npos) state.SkipWithError("the replay counted bad frames");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SEGMENTS));
}

// Arguments: one note message in that many segments (1: every segment).
BENCHMARK(BM_BarePcapLoop)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadAheadOnly)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OfflineReplay)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
